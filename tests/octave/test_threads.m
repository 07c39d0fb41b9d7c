function test_threads()
  % The plug-ins give the same outputs and print the same report lines, bit
  % for bit, on one thread and on four: ROBUSTFIT_NUM_THREADS, set here with
  % setenv (and put back afterwards), caps their automatic thread count. The
  % data are large enough for that count to take every thread it may (on a
  % two-core machine, two). The estimator functions give the same results
  % for every 'NumThreads'.
  previous = getenv('ROBUSTFIT_NUM_THREADS');
  restore = onCleanup(@() restore_limit(previous));

  rand('state', 11);
  randn('state', 11);
  n = 1500;
  x = 2 * rand(1, n) - 1;
  y = 0.5 * x + 0.2 + 0.01 * randn(1, n);
  y(n / 2 + 1:end) = 2 * rand(1, n / 2) - 1;
  points = [x; y; ones(1, n)];
  second = points + [0.02 * randn(2, n); zeros(1, n)];
  X = reshape([points; second], 3, 2 * n);      % two carriers per point
  C = zeros(3, 3, 2 * n);
  for c = 1:2 * n
    C(:, :, c) = diag([1e-4, 1e-4, 0] * (1 + mod(c, 3)));
  end
  H = randi(n, 2, 150);
  H(2, H(1, :) == H(2, :)) = mod(H(1, H(1, :) == H(2, :)), n) + 1;

  runs = cell(1, 2);
  counts = [1 4];
  for i = 1:2
    setenv('ROBUSTFIT_NUM_THREADS', num2str(counts(i)));
    r = struct();
    [r.printed, r.theta, r.alpha, r.score, r.inliers, r.best] = printing(@robustFit_mex, ...
        X, 3, 1, H, C, 0.03, 'Epanechnikov', 2, 2, true, true, false);
    [r.printedCov, r.thetaCov, r.alphaCov, r.scoreCov, r.inliersCov, r.bestCov] = ...
        printing(@robustFit_mex, X, 3, 1, H, C, 3, 'Tukey', 2, 2, false, true, true);
    r.scores = inlierRatio_mex(X, 3, 1, H, 2, C, 2, true, 0.3, false);
    r.scoresCov = inlierRatio_mex(X, 3, 1, H, 2, C, 2, false, 0.3, true);
    r.separated = separateInliers_mex(X, r.theta, C, r.alpha, 0.03, 2, 'Epanechnikov', false);
    r.separatedCov = separateInliers_mex(X, r.thetaCov, C, r.alphaCov, 3, 2, 'Gaussian', true);
    runs{i} = r;
  end
  one = runs{1};
  four = runs{2};
  assert(~isempty(strfind(one.printed, 'Number of Grassmann iterations')), ...
         'the refined fit prints report lines');
  assert(numel(one.separated) > n / 4, 'the separation finds the line');
  for name = fieldnames(one)'
    assert(isempty(bit_difference(one.(name{1}), four.(name{1}))), ...
           '%s differs between 1 and 4 threads', name{1});
  end

  % The estimators: their own count, and the variable's cap on it.
  P = [x', y'];
  restore_limit('');
  want = cell(1, 3);
  [want{:}] = fitHyperplaneRobust(P, 'NumThreads', 1, 'Refine', true);
  cases = {{'NumThreads', 4}, {'NumThreads', 0}, {'NumThreads', 3, 'limit', '2'}};
  for c = 1:numel(cases)
    options = cases{c};
    if numel(options) > 2
      setenv('ROBUSTFIT_NUM_THREADS', options{4});
      options = options(1:2);
    end
    got = cell(1, 3);
    [got{:}] = fitHyperplaneRobust(P, options{:}, 'Refine', true);
    assert(isequal(got{2}, want{2}), 'the mask differs with NumThreads %d', options{2});
    assert(isempty(bit_difference([got{1}.normal; got{1}.offset], [want{1}.normal; want{1}.offset])) && ...
           isempty(bit_difference(struct2cell(got{3}), struct2cell(want{3}))), ...
           'the model or info differs with NumThreads %d', options{2});
  end
end

% What fn prints (its report lines) and its five outputs.
function [printed, varargout] = printing(fn, varargin)
  varargout = cell(1, 5);
  printed = evalc('[varargout{:}] = fn(varargin{:});');
end

function restore_limit(value)
  if isempty(value)
    unsetenv('ROBUSTFIT_NUM_THREADS');
  else
    setenv('ROBUSTFIT_NUM_THREADS', value);
  end
end
