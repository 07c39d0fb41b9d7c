function test_hostile_data(mode)
  % Every plug-in on hostile numeric data: values of 1e-300 and 1e300,
  % denormals, all points equal, all points on the model, n = 1, h = n,
  % k = m, bandwidths of 1e-300 and 1e300, and one Inf, -Inf or NaN in the
  % carriers, the covariances (used), theta, alpha, the bandwidths,
  % scoreOffset and inlierFraction (the last three are refused with
  % badValue). Each call must come back with a defined result or an error
  % with an identifier (see check_result for what is defined); calls on
  % finite data must return.
  %
  % A hang must fail this test, not stall the run: the calls are made by a
  % child octave-cli under `timeout -s KILL`; it prints a line before and
  % after each call, and the parent fails when the child did not finish
  % (naming the case that began and never ended) or when a call took longer
  % than CALL_BOUND seconds. test_hostile_data('child') is the child.
  if nargin > 0 && strcmp(mode, 'child')
    run_cases();
  else
    watch_child();
  end
end

function watch_child()
  CALL_BOUND = 20;     % seconds for one call; they take milliseconds
  CHILD_BOUND = 60;    % seconds for the whole child before it is killed
  mexDir = fileparts(which('robustFit_mex'));
  testDir = fileparts(mfilename('fullpath'));
  assert(~isempty(mexDir), 'robustFit_mex is not on the path');
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  if ~exist(octave, 'file')
    octave = 'octave-cli';
  end
  command = sprintf(['timeout -s KILL %d %s --no-history --norc --quiet ' ...
                     '--path %s --path %s --eval %s 2>&1'], CHILD_BOUND, quote(octave), quote(mexDir), quote(testDir), ...
                    quote('test_hostile_data("child")'));
  [status, output] = system(command);

  lines = strsplit(output, "\n");
  names = {};
  seconds = [];
  failures = {};
  done = false;
  for i = 1:numel(lines)
    line = lines{i};
    if strncmp(line, '@start ', 7)
      [number, rest] = strtok(line(8:end));
      names{str2double(number)} = strtrim(rest);
    elseif strncmp(line, '@end ', 5)
      [number, rest] = strtok(line(6:end));
      [time, problem] = strtok(rest);
      seconds(str2double(number)) = str2double(time);
      if ~isempty(strtrim(problem))
        failures{end + 1} = sprintf('%s: %s', names{str2double(number)}, strtrim(problem));
      end
    elseif strcmp(line, '@done')
      done = true;
    end
  end
  started = numel(names);
  ended = numel(seconds);
  if status ~= 0 || ~done
    if status == 137
      how = sprintf('was killed by the watchdog after %d s', CHILD_BOUND);
    else
      how = sprintf('ended with status %d', status);
    end
    if started > ended
      error('the child octave-cli %s in case "%s", which started and never ended', how, names{end});
    end
    error('the child octave-cli %s after %d cases:\n%s', how, ended, output);
  end
  assert(started > 0 && started == ended, 'the child ran %d cases and finished %d', started, ended);
  slow = find(seconds > CALL_BOUND);
  for i = slow
    failures{end + 1} = sprintf('%s: took %.1f s (bound %g s)', names{i}, seconds(i), CALL_BOUND);
  end
  if ~isempty(failures)
    error('%d of %d hostile calls failed:\n  %s', numel(failures), started, ...
          strjoin(failures, "\n  "));
  end
  printf('%d hostile calls, the slowest %.3f s\n', started, max(seconds));
end

function s = quote(text)
  s = ["'" strrep(text, "'", "'\\''") "'"];
end

% ---------------------------------------------------------------- the child

function run_cases()
  cases = all_cases();
  for i = 1:numel(cases)
    c = cases{i};
    printf('@start %d %s\n', i, c.name);
    fflush(stdout);
    started = tic;
    problem = run_case(c);
    if ~isempty(problem)
      problem = [' ' problem];
    end
    printf('@end %d %.4f%s\n', i, toc(started), problem);
    fflush(stdout);
  end
  printf('@done\n');
end

function problem = run_case(c)
  % '' when the call behaved, else what went wrong.
  out = cell(1, c.nout);
  try
    evalc('[out{:}] = feval(c.routine, c.args{:});');
  catch err
    if isempty(err.identifier)
      problem = ['error without identifier: ' err.message];
    elseif ~isempty(c.expect) && ~strcmp(err.identifier, c.expect)
      problem = sprintf('expected %s, got %s (%s)', c.expect, err.identifier, err.message);
    elseif isempty(c.expect) && c.mustReturn
      problem = sprintf('a valid call was refused: %s (%s)', err.identifier, err.message);
    else
      problem = '';
    end
    return;
  end
  if ~isempty(c.expect)
    problem = sprintf('expected %s, but the call returned', c.expect);
  else
    problem = check_result(c, out);
  end
  problem = strrep(problem, "\n", ' ');
end

function problem = check_result(c, out)
  % What a returned result must be, for any data:
  %   robustFit_mex       theta m x k, alpha k x 1, a score that is not NaN
  %                       and not negative (NaN never wins; kernel values and
  %                       weights are not negative), an inlier row, and
  %                       bestSubset equal to a column of fix(hypotheses);
  %   separateInliers_mex an inlier row;
  %   inlierRatio_mex     D x 40 real doubles;
  %   bandFromRatio_mex   1 x floor(n*phi) distinct point numbers and theta
  %                       m x k.
  % An inlier row is 1 x count, count <= n, of whole numbers in 1 ... n,
  % strictly increasing. With finite data, theta also has orthonormal
  % columns, alpha is finite, and with a positive scoreOffset the fraction
  % scores are finite.
  p = c.problem;
  problem = '';
  switch c.routine
    case 'robustFit_mex'
      [theta, alpha, score, inliers, best] = out{:};
      if ~isequal(size(theta), [p.m p.k]) || ~isequal(size(alpha), [p.k 1]) || ~isscalar(score)
        problem = sprintf('shapes theta %s, alpha %s, score %s', dims(theta), dims(alpha), ...
                          dims(score));
      elseif ~(score >= 0)
        problem = sprintf('score %g', score);
      elseif ~isequal(size(best), [p.h 1]) || ~any(all(best == fix(p.H), 1))
        problem = sprintf('bestSubset [%s] is not a column of the subsets', num2str(best'));
      else
        problem = check_inlier_row(inliers, p.n);
      end
      if isempty(problem) && p.finite
        problem = check_basis(theta, p.k);
        if isempty(problem) && ~all(isfinite(alpha))
          problem = sprintf('alpha [%s] from finite data', num2str(alpha'));
        end
      end
    case 'separateInliers_mex'
      problem = check_inlier_row(out{1}, p.n);
    case 'inlierRatio_mex'
      scores = out{1};
      if ~isequal(size(scores), [columns(p.H) 40]) || ~isa(scores, 'double') || ~isreal(scores)
        problem = sprintf('scores %s %s', dims(scores), class(scores));
      elseif p.finite && p.offset > 0 && ~all(isfinite(scores(:)))
        problem = sprintf('%d scores are not finite', sum(~isfinite(scores(:))));
      end
    case 'bandFromRatio_mex'
      [inliers, theta] = out{:};
      count = floor(p.n * p.fraction);
      if ~isequal(size(inliers), [1 count]) || ~isequal(size(theta), [p.m p.k])
        problem = sprintf('shapes inlierIndices %s, theta %s', dims(inliers), dims(theta));
      elseif any(inliers ~= fix(inliers) | inliers < 1 | inliers > p.n) ...
             || numel(unique(inliers)) ~= count
        problem = sprintf('inlierIndices [%s] are not distinct point numbers', num2str(inliers));
      elseif p.finite
        problem = check_basis(theta, p.k);
      end
  end
end

function problem = check_inlier_row(inliers, n)
  problem = '';
  if ~isa(inliers, 'double') || rows(inliers) ~= 1 || columns(inliers) > n
    problem = sprintf('inlier row %s %s for n = %d', dims(inliers), class(inliers), n);
  elseif any(inliers ~= fix(inliers) | inliers < 1 | inliers > n) || any(diff(inliers) <= 0)
    problem = sprintf('inliers [%s] are not increasing point numbers in 1 ... %d', ...
                      num2str(inliers), n);
  end
end

function problem = check_basis(theta, k)
  problem = '';
  if ~all(isfinite(theta(:))) || norm(theta' * theta - eye(k)) > 1e-9
    problem = sprintf('theta [%s] from finite data is not orthonormal', num2str(theta(:)'));
  end
end

function s = dims(a)
  s = sprintf('%dx%d', rows(a), columns(a));
end

% ------------------------------------------------------------- the cases

function cases = all_cases()
  % Three base problems: a line without covariances; m = 4, k = 2, f = 2
  % with covariances and two-point subsets; a plane through the origin
  % (skipCentering, so an Inf in a subset reaches its SVD as Inf) with
  % covariances, f = 2 and three-point subsets. Each is varied into the
  % hostile data sets, and each data set goes to every plug-in that takes it.
  bases = {base_problem('line', 2, 1, 1, 20, 2, false, false, 'Epanechnikov', 1), ...
           base_problem('4-D', 4, 2, 2, 30, 2, true, false, 'Tukey', 2), ...
           base_problem('origin', 3, 1, 2, 25, 3, true, true, 'Gaussian', 3)};
  cases = {};
  for b = 1:numel(bases)
    for v = variants(bases{b})
      cases = [cases, plugin_calls(v{1})];
    end
  end
end

function p = base_problem(name, m, k, f, n, h, useCovariances, skipCentering, kernel, seed)
  % 60 % of the points on the model theta = [0; I], alpha = 0.5 (up to 1e-3
  % in each constraint), the rest up to 3.5 off it; a point's further
  % carriers lie 0.05 away in the unconstrained coordinates.
  rand('state', seed);
  randn('state', seed);
  onModel = ceil(0.6 * n);
  P = 10 * rand(m, n) - 5;
  P(m - k + 1:m, :) = [0.5 + 1e-3 * randn(k, onModel), 3 * rand(k, n - onModel) - 1];
  p.X = zeros(m, n * f);
  for i = 1:f
    p.X(:, i:f:end) = P + [0.05 * (i > 1) * randn(m - k, n); zeros(k, n)];
  end
  p.name = name;
  p.m = m;
  p.k = k;
  p.f = f;
  p.n = n;
  p.h = h;
  p.H = ceil((n - 1) * rand(h, 10));   % point n is in no subset
  p.C = repmat(1e-6 * eye(m), [1 1 n * f]);
  p.useCovariances = useCovariances;
  p.skipCentering = skipCentering;
  p.kernel = kernel;
  if useCovariances
    p.bw = 4 * ones(k, 1);   % in noise units
  else
    p.bw = 0.01 * ones(k, 1);
  end
  p.theta = [zeros(m - k, k); eye(k)];
  p.alpha = 0.5 * ones(k, 1);
  p.offset = 0.1;
  p.fraction = 0.5;
  p.finite = true;
  p.expect = struct();   % routine -> the identifier a call must raise
  p.mustReturn = true;   % the call is valid and must not be refused
end

function list = variants(p)
  list = {p, scaled(p, 1e-300, 'values 1e-300'), scaled(p, 1e300, 'values 1e300'), ...
          scaled(p, 1e-310, 'denormals')};

  q = p;
  q.X = repmat(p.X(:, 1), 1, columns(p.X));
  list{end + 1} = named(q, 'all points equal');

  q = p;
  q.X(p.m - p.k + 1:p.m, :) = 0.5;
  list{end + 1} = named(q, 'all points on the model');

  q = p;
  q.n = 1;
  q.X = p.X(:, 1:p.f);
  q.C = p.C(:, :, 1:p.f);
  q.H = ones(p.h, 3);
  list{end + 1} = named(q, 'n = 1');

  q = p;
  q.n = 4;
  q.h = 4;
  q.X = p.X(:, 1:4 * p.f);
  q.C = p.C(:, :, 1:4 * p.f);
  q.H = [1 4; 2 3; 3 2; 4 1];
  list{end + 1} = named(q, 'h = n');

  q = p;
  q.k = p.m;
  q.theta = eye(p.m);
  q.alpha = 0.5 * ones(p.m, 1);
  q.bw = p.bw(1) * ones(p.m, 1);
  list{end + 1} = named(q, 'k = m');

  for b = [1e-300 1e300]
    q = p;
    q.bw(:) = b;
    list{end + 1} = named(q, sprintf('bandwidths %g', b));
  end

  % One non-finite entry: in the first carrier of a point that the first
  % subset uses (it reaches the subset's SVD), or in the last carrier of
  % point n, which no subset uses (it reaches only residuals and sorts).
  where = {'in a subset', (p.H(1, 1) - 1) * p.f + 1; 'outside the subsets', p.n * p.f};
  for v = [Inf -Inf NaN]
    q = p;
    q.finite = false;
    q.mustReturn = false;
    for w = 1:rows(where)
      r = q;
      r.X(end, where{w, 2}) = v;
      list{end + 1} = named(r, sprintf('carrier %g %s', v, where{w, 1}));
      r = q;
      r.useCovariances = true;
      r.C(end, end, where{w, 2}) = v;
      list{end + 1} = named(r, sprintf('covariance %g %s', v, where{w, 1}));
      r.C(end, end, where{w, 2}) = q.C(end, end, where{w, 2});
      r.C(1, end, where{w, 2}) = v;
      list{end + 1} = named(r, sprintf('covariance %g off the diagonal %s', v, where{w, 1}));
    end
    r = q;
    r.theta(1) = v;
    list{end + 1} = named(r, sprintf('theta %g', v));
    r = q;
    r.alpha(end) = v;
    list{end + 1} = named(r, sprintf('alpha %g', v));
    r = q;
    r.bw(1) = v;
    r.expect.robustFit_mex = 'robustFit_mex:badValue';
    r.expect.separateInliers_mex = 'separateInliers_mex:badValue';
    list{end + 1} = named(r, sprintf('bandwidth %g', v));
    r = q;
    r.offset = v;
    r.expect.inlierRatio_mex = 'inlierRatio_mex:badValue';
    list{end + 1} = named(r, sprintf('scoreOffset %g', v));
    r = q;
    r.fraction = v;
    r.expect.bandFromRatio_mex = 'bandFromRatio_mex:badValue';
    list{end + 1} = named(r, sprintf('inlierFraction %g', v));
  end
  for offset = [0 -1 1e300]
    q = p;
    q.offset = offset;
    list{end + 1} = named(q, sprintf('scoreOffset %g', offset));
  end
  for fraction = [0 1]
    q = p;
    q.fraction = fraction;
    list{end + 1} = named(q, sprintf('inlierFraction %g', fraction));
  end
end

function q = scaled(p, factor, label)
  % The same problem in other units: data, covariances, alpha and
  % bandwidths (without covariances) multiplied by factor.
  q = p;
  q.X = factor * p.X;
  q.C = factor * p.C;
  q.alpha = factor * p.alpha;
  if ~p.useCovariances
    q.bw = factor * p.bw;
  end
  q = named(q, label);
end

function q = named(p, label)
  q = p;
  q.name = [p.name ', ' label];
end

function calls = plugin_calls(p)
  % The calls that use what the variant changed; the plug-ins ignore theta,
  % alpha, scoreOffset and inlierFraction that are not theirs.
  calls = {};
  v = p.name(numel(strtok(p.name, ',')) + 3:end);
  only = struct('theta', {{'separateInliers_mex'}}, 'alpha', {{'separateInliers_mex'}}, ...
                'bandwidth', {{'robustFit_mex', 'separateInliers_mex'}}, ...
                'bandwidths', {{'robustFit_mex', 'separateInliers_mex'}}, ...
                'scoreOffset', {{'inlierRatio_mex'}}, 'inlierFraction', {{'bandFromRatio_mex'}});
  first = strtok(v);
  routines = {'robustFit_mex', 'separateInliers_mex', 'inlierRatio_mex', 'bandFromRatio_mex'};
  if isfield(only, first)
    routines = only.(first);
  end
  C = p.C;
  for r = routines
    routine = r{1};
    switch routine
      case 'robustFit_mex'
        for refine = [false true]
          args = {p.X, p.m, p.k, p.H, C, p.bw, p.kernel, p.f, p.h, p.skipCentering, refine, ...
                  p.useCovariances};
          calls{end + 1} = make_call(p, routine, args, 5, sprintf(', refine %d', refine));
        end
      case 'separateInliers_mex'
        args = {p.X, p.theta, C, p.alpha, p.bw, p.f, p.kernel, p.useCovariances};
        calls{end + 1} = make_call(p, routine, args, 1, '');
      case 'inlierRatio_mex'
        args = {p.X, p.m, p.k, p.H, p.f, C, p.h, p.skipCentering, p.offset, p.useCovariances};
        calls{end + 1} = make_call(p, routine, args, 1, '');
      case 'bandFromRatio_mex'
        args = {p.X, p.m, p.k, p.fraction, p.H(:, 1), p.f, C, p.h, p.skipCentering, ...
                p.useCovariances};
        calls{end + 1} = make_call(p, routine, args, 2, '');
    end
  end
end

function c = make_call(p, routine, args, nout, suffix)
  c.routine = routine;
  c.args = args;
  c.nout = nout;
  c.name = [routine ' ' p.name suffix];
  c.problem = p;
  c.mustReturn = p.mustReturn;
  c.expect = '';
  if isfield(p.expect, routine)
    c.expect = p.expect.(routine);
  end
end
