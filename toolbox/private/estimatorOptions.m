function opts = estimatorOptions(caller, extra, args, first)
  % opts = estimatorOptions(caller, extra, args, first) reads the name-value
  % pairs in the cell array args for the estimator function `caller` into a
  % struct of every option, defaults filled in. Names are matched whatever
  % their letter case; `extra` lists the options beyond the common ones that
  % caller takes; args{1} is argument `first` of caller's call (for the
  % messages).
  % Bad pairs raise caller:wrongInputCount, caller:unknownOption or
  % caller:badOptionValue; a 'Confidence' of 1 or less, likely a probability
  % given for the percentage, warns caller:confidencePercent. MaxDistance
  % and MatchScores stay [] unless given; the number of MatchScores is for
  % the caller to check against its data (checkScores).
  % The defaults are the core's (its default-constructed options), as the
  % gateway reports them; 'Dimension' has none: 0 stands for not given.
  % They are read once and kept, with the option set of the last `extra`.
  persistent table lastExtra lastOpts lastNames
  if isempty(table)
    table = robustEstimate_mex('defaults');
    table.Dimension = 0;
  end
  if isempty(lastOpts) || numel(extra) ~= numel(lastExtra) || ~all(strcmp(extra, lastExtra))
    lastOpts = rmfield(table, setdiff({'MaxModels', 'MinInliers', 'Dimension'}, extra));
    lastNames = fieldnames(lastOpts);
    lastExtra = extra;
  end
  opts = lastOpts;
  if isempty(args)
    return
  end
  names = lastNames;
  if mod(numel(args), 2) ~= 0
    error([caller ':wrongInputCount'], ...
          '%s: options must come in name-value pairs; got %d trailing arguments.', ...
          caller, numel(args));
  end
  for i = 1:2:numel(args)
    name = args{i};
    if ~(ischar(name) && isrow(name))
      error([caller ':unknownOption'], ...
            '%s: argument %d must be an option name (text); got %s; the options are %s.', ...
            caller, first + i - 1, describeValue(name), strjoin(names', ', '));
    end
    match = find(strcmpi(name, names));
    if isempty(match)
      error([caller ':unknownOption'], '%s: unknown option ''%s''; the options are %s.', ...
            caller, name, strjoin(names', ', '));
    end
    name = names{match};
    opts.(name) = checkOption(caller, name, args{i + 1});
  end
end

function value = checkOption(caller, name, value)
  realScalar = isnumeric(value) && isreal(value) && isscalar(value) && ~issparse(value);
  switch name
    case {'NoiseSigma', 'Bandwidth'}
      if ~realScalar || ~isfinite(value) || value < 0
        bad(caller, name, value, 'a finite number >= 0 (0 finds it from the data)');
      end
    case 'MaxDistance'
      if ~(isnumeric(value) && isempty(value)) && ...
         (~realScalar || ~isfinite(value) || ~(value > 0))
        bad(caller, name, value, ...
            'a finite number > 0 in the model''s units ([] finds the threshold from the data)');
      end
    case 'MatchScores'
      if ~(isnumeric(value) && isreal(value) && ~issparse(value) && ...
           (isvector(value) || isempty(value)))
        bad(caller, name, value, ...
            'a vector of real numbers, one per point or match (higher = better)');
      end
      value = double(value(:));
      k = find(~isfinite(value), 1);
      if ~isempty(k)
        error([caller ':badOptionValue'], ...
              '%s: option ''MatchScores'' must be finite; its entry %d is %g.', caller, k, ...
              value(k));
      end
    case 'Kernel'
      kernels = {'Epanechnikov', 'Gaussian', 'Tukey'};
      k = [];
      if ischar(value) && isrow(value)
        k = find(strcmpi(value, kernels));
      end
      if isempty(k)
        bad(caller, name, value, '''Epanechnikov'', ''Gaussian'' or ''Tukey''');
      end
      value = kernels{k};
    case 'MaxNumTrials'
      if ~realScalar || value < 1 || value ~= fix(value)
        bad(caller, name, value, 'a whole number >= 1');
      elseif value > intmax('int32')
        bad(caller, name, value, sprintf('a whole number in 1 ... %d', intmax('int32')));
      end
    case {'MaxModels', 'MinInliers', 'NumThreads'}
      if ~realScalar || value < 0 || value ~= fix(value)
        bad(caller, name, value, 'a whole number >= 0');
      elseif value > intmax('int32')
        bad(caller, name, value, sprintf('a whole number in 0 ... %d', intmax('int32')));
      end
    case 'Dimension'
      if ~realScalar || value < 1 || value ~= fix(value)
        bad(caller, name, value, 'a whole number >= 1');
      elseif value > intmax('int32')
        bad(caller, name, value, sprintf('a whole number in 1 ... %d', intmax('int32')));
      end
    case 'Confidence'
      if ~realScalar || ~(value > 0 && value < 100)
        bad(caller, name, value, 'a percentage strictly between 0 and 100');
      end
      if value <= 1
        warning([caller ':confidencePercent'], ...
                ['%s: option ''Confidence'' is a percentage: %g asks for %g %% confidence. ' ...
                 'For a probability of %g, write ''Confidence'', %g.'], ...
                caller, value, value, value, 100 * value);
      end
    case {'Refine', 'Polish', 'Verbose'}
      if ~((islogical(value) || realScalar) && isscalar(value) && ...
           (value == 0 || value == 1))
        bad(caller, name, value, 'true or false');
      end
      value = logical(value);
    case 'Seed'
      if ~realScalar || value < 0 || value ~= fix(value) || value > 2^53
        bad(caller, name, value, 'a whole number in 0 ... 2^53');
      end
  end
  if isnumeric(value)
    value = double(value);
  end
end

function bad(caller, name, value, expected)
  error([caller ':badOptionValue'], '%s: option ''%s'' must be %s; got %s.', caller, name, ...
        expected, describeValue(value));
end
