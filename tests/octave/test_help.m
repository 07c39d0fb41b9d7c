function test_help()
  % `help NAME` prints the call line of every public function and names each
  % error reason the function can raise; the examples in the help of the four
  % plug-ins (whose help lives in a .m file beside the .mex) run as written,
  % without a warning. The estimators' examples are run by
  % test_estimator_help.
  common = {'wrongInputCount', 'tooLarge', 'outOfMemory', 'failed'};
  routine = [common, {'wrongOutputCount', 'badType', 'badSize', 'badValue'}];
  estimator = [common, {'badType', 'badSize', 'nonFinite', 'unknownOption', 'badOptionValue'}];
  functions = {
    'robustFit_mex', '= robustFit_mex(carriers,', ...
        [routine, {'badIndex', 'badKernel', 'noHypothesisAccepted', 'subsetShape', 'repeatedPoint'}]
    'separateInliers_mex', 'inlierIndices = separateInliers_mex(carriers, theta,', ...
        [routine, {'badKernel'}]
    'inlierRatio_mex', 'fractionScores = inlierRatio_mex(carriers, carrierDim,', ...
        [routine, {'badIndex', 'subsetShape', 'repeatedPoint'}]
    'bandFromRatio_mex', '[inlierIndices, theta] = bandFromRatio_mex(carriers, carrierDim,', ...
        [routine, {'badIndex', 'subsetShape', 'repeatedPoint'}]
    'fitHyperplaneRobust', '[model, inliers, info] = fitHyperplaneRobust(points)', ...
        [estimator, {'tooFewPoints', 'noModel'}]
    'fitSubspaceRobust', '[model, inliers, info] = fitSubspaceRobust(points, dim)', ...
        [estimator, {'badDimension', 'tooFewPoints', 'noModel'}]
    'estimateHomographyRobust', '[H, inliers, info] = estimateHomographyRobust(x1, x2)', ...
        [estimator, {'tooFewPoints', 'noModel'}]
    'estimateFundamentalRobust', '[F, inliers, info] = estimateFundamentalRobust(x1, x2)', ...
        [estimator, {'tooFewPoints', 'noModel'}]
    'fitMultipleRobust', '[models, labels, info] = fitMultipleRobust(kind, data)', ...
        [estimator, {'badKind', 'missingOption'}]
  };
  for c = 1:rows(functions)
    [name, call, reasons] = functions{c, :};
    printed = evalc(['help ' name]);
    assert(isempty(strfind(printed, 'not documented')), '%s: help finds no text', name);
    assert(~isempty(strfind(printed, call)), '%s: help prints "%s"', name, call);
    errors = regexp(printed, 'Errors \(identifiers .*?\n\s*Example', 'match', 'once');
    assert(~isempty(strfind(errors, [name ':<reason>'])), '%s: help lists its errors', name);
    for r = 1:numel(reasons)
      assert(~isempty(regexp(errors, ['\<' reasons{r} '\>'], 'once')), ...
             '%s: the errors in help name %s', name, reasons{r});
    end
    if ~isempty(strfind(name, '_mex'))
      run_example(name, printed);
    end
  end
end

% Runs the lines after the "Example" heading up to the first blank one and
% checks that they print something and warn of nothing.
function run_example(name, text)
  lines = strsplit(text, "\n", "CollapseDelimiters", false);
  start = find(~cellfun(@isempty, regexp(lines, '^\s*Example\s*$')), 1);
  assert(~isempty(start), '%s: the help text has an example', name);
  code = {};
  for k = start + 1:numel(lines)
    line = strtrim(lines{k});
    if isempty(line)
      break;
    end
    code{end + 1} = line;
  end
  rand('seed', 7);
  randn('seed', 7);
  lastwarn('');
  output = evalc(strjoin(code, "\n"));
  assert(~isempty(output), '%s: the example prints its result', name);
  [message, id] = lastwarn();
  assert(isempty(message), '%s: the example warns: %s (%s)', name, message, id);
end
