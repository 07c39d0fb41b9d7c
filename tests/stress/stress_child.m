function stress_child(child, seed, calls)
  % One child of run_stress.py: makes `calls` valid calls of the plug-ins
  % and estimator functions on made-up data drawn from `seed`. The first
  % calls are fixed cases (fixed_cases below); the rest take every routine
  % in turn with sizes like those of a small fit (a few hundred points, up
  % to 6-D carriers).
  % Every call is framed by the lines
  %   STRESS begin <child> <index> <description>
  %   STRESS end <child> <index> <seconds>
  % flushed at once, so that the parent can name a call that does not
  % return. A call that raises an error prints STRESS error instead of
  % STRESS end, and one whose outputs are malformed prints STRESS wrong;
  % either fails the run. After the last call: STRESS done <child>.
  rand('state', seed);
  randn('state', seed);
  fixed = fixed_cases(child);
  routines = {@robust_fit, @separate_inliers, @inlier_ratio, @band_from_ratio, ...
              @homography, @fundamental, @hyperplane, @multiple};
  for index = 1:calls
    if index <= numel(fixed)
      make = fixed{index};
    else
      % Every routine in turn, so that a short run still covers them all.
      make = routines{mod(index - numel(fixed) - 1, numel(routines)) + 1};
    end
    [run, description] = make();
    printf('STRESS begin %d %d %s\n', child, index, description);
    fflush(stdout);
    started = tic;
    try
      problem = run();
    catch err
      printf('STRESS error %d %d %s: %s\n', child, index, err.identifier, ...
             strrep(err.message, "\n", ' '));
      fflush(stdout);
      continue;
    end
    if isempty(problem)
      printf('STRESS end %d %d %.3f\n', child, index, toc(started));
    else
      printf('STRESS wrong %d %d %s\n', child, index, problem);
    end
    fflush(stdout);
  end
  printf('STRESS done %d\n', child);
  fflush(stdout);
end

function fixed = fixed_cases(child)
  % Two fits with covariances whose worker threads factor small matrices
  % (determinants, bases of subsets): a LAPACK that maps 128 MiB for each
  % thread that calls it, as Debian's OpenBLAS does, waits for ever under
  % the limit on 15 or 16 threads. Then larger data for every child, and a
  % million 2-D points for the first.
  % fit_call(problem, kernel, useCov, refine, skipCentering);
  % carrier_problem(m, k, n, f, h, D, covariance scale).
  fixed = {@() fit_call(carrier_problem(6, 3, 590, 1, 5, 23, 1), 'Tukey', true, false, false), ...
           @() fit_call(carrier_problem(3, 2, 572, 1, 1, 20, 1), 'Gaussian', true, false, ...
                        false), ...
           @() hyperplane(3, 1e5), ...
           @() homography(2e4)};
  if child == 1
    fixed = [fixed, {@() fit_call(carrier_problem(2, 1, 1e6, 1, 2, 3), 'Epanechnikov', ...
                                  false, false, false), ...
                     @() hyperplane(2, 1e6)}];
  end
end

% Each maker draws one call's sizes, options and data, and returns the call
% as a closure that checks the outputs' shape (empty when they are sound)
% with a description of the call.

function [run, description] = robust_fit()
  p = carrier_problem();
  [run, description] = fit_call(p, pick({'Epanechnikov', 'Gaussian', 'Tukey'}), ...
                                rand() < 0.7, rand() < 0.3, rand() < 0.2);
end

function [run, description] = fit_call(p, kernel, useCov, refine, skipCentering)
  [C, band] = covariances_and_bands(p, useCov);
  description = sprintf(['robustFit_mex m=%d k=%d n=%d f=%d h=%d D=%d %s cov=%d ' ...
                         'refine=%d skipCentering=%d'], p.m, p.k, p.n, p.f, p.h, ...
                        columns(p.H), kernel, useCov, refine, skipCentering);
  run = @() fit_checked(p, C, band, kernel, skipCentering, refine, useCov);
end

function problem = fit_checked(p, C, band, kernel, skipCentering, refine, useCov)
  % The refinement's report lines are kept off the parent's stream.
  [~, theta, alpha, score, inliers, best] = evalc_outputs(@robustFit_mex, 5, ...
      p.X, p.m, p.k, p.H, C, band, kernel, p.f, p.h, skipCentering, refine, useCov);
  problem = basis_problem(theta, p.m, p.k);
  if isempty(problem) && ~(numel(alpha) == p.k && isscalar(score) && numel(best) == p.h)
    problem = 'alpha, score or bestSubset of the wrong size';
  end
  if isempty(problem)
    problem = index_problem(inliers, p.n);
  end
end

function [run, description] = separate_inliers()
  p = carrier_problem();
  kernel = pick({'Epanechnikov', 'Gaussian', 'Tukey'});
  useCov = rand() < 0.7;
  [C, band] = covariances_and_bands(p, useCov);
  description = sprintf('separateInliers_mex m=%d k=%d n=%d f=%d %s cov=%d', ...
                        p.m, p.k, p.n, p.f, kernel, useCov);
  run = @() index_problem(separateInliers_mex(p.X, p.theta, C, p.alpha, band, p.f, ...
                                              kernel, useCov), p.n);
end

function [run, description] = inlier_ratio()
  p = carrier_problem();
  useCov = rand() < 0.7;
  skipCentering = rand() < 0.2;
  C = covariances_and_bands(p, useCov);
  description = sprintf('inlierRatio_mex m=%d k=%d n=%d f=%d h=%d D=%d cov=%d skipCentering=%d', ...
                        p.m, p.k, p.n, p.f, p.h, columns(p.H), useCov, skipCentering);
  run = @() ratio_checked(p, C, skipCentering, useCov);
end

function problem = ratio_checked(p, C, skipCentering, useCov)
  scores = inlierRatio_mex(p.X, p.m, p.k, p.H, p.f, C, p.h, skipCentering, 0.1, useCov);
  problem = '';
  if ~isequal(size(scores), [columns(p.H), 40])
    problem = sprintf('fractionScores of size %s', mat2str(size(scores)));
  end
end

function [run, description] = band_from_ratio()
  p = carrier_problem();
  useCov = rand() < 0.7;
  skipCentering = rand() < 0.2;
  C = covariances_and_bands(p, useCov);
  fraction = 0.1 + 0.9 * rand();
  description = sprintf(['bandFromRatio_mex m=%d k=%d n=%d f=%d h=%d fraction=%.3f cov=%d ' ...
                         'skipCentering=%d'], p.m, p.k, p.n, p.f, p.h, fraction, useCov, ...
                        skipCentering);
  run = @() band_checked(p, fraction, C, skipCentering, useCov);
end

function problem = band_checked(p, fraction, C, skipCentering, useCov)
  [inliers, theta] = bandFromRatio_mex(p.X, p.m, p.k, fraction, p.H(:, 1), p.f, C, p.h, ...
                                       skipCentering, useCov);
  problem = basis_problem(theta, p.m, p.k);
  expected = floor(p.n * fraction);
  if isempty(problem) && numel(inliers) ~= expected
    problem = sprintf('%d inliers, not %d', numel(inliers), expected);
  end
  if isempty(problem) && ~(all(inliers >= 1 & inliers <= p.n) ...
                           && numel(unique(inliers)) == numel(inliers))
    problem = 'inlierIndices outside 1..n or repeated';
  end
end

function [run, description] = homography(n)
  large = nargin > 0;
  if ~large
    n = randi([100, 500]);
  end
  [x1, x2] = plane_matches(n);
  options = estimator_options(200, large);
  description = sprintf('estimateHomographyRobust n=%d %s', n, describe(options));
  run = @() estimator_checked(@estimateHomographyRobust, {x1, x2}, options, n);
end

function [run, description] = fundamental()
  n = randi([100, 500]);
  X = [4 * rand(n, 2) - 2, 6 + 4 * rand(n, 1)];
  K = [800 0 500; 0 800 500; 0 0 1];
  a = 2 + 6 * rand();
  R = [cosd(a) 0 sind(a); 0 1 0; -sind(a) 0 cosd(a)];
  p1 = X * K';
  p2 = (X * R' + [-0.6 0.05 0]) * K';
  x1 = p1(:, 1:2) ./ p1(:, 3) + randn(n, 2);
  x2 = p2(:, 1:2) ./ p2(:, 3) + randn(n, 2);
  wrong = 1:round(0.3 * n);
  x2(wrong, :) = 1000 * rand(numel(wrong), 2);
  options = estimator_options(100);
  description = sprintf('estimateFundamentalRobust n=%d %s', n, describe(options));
  run = @() estimator_checked(@estimateFundamentalRobust, {x1, x2}, options, n);
end

function [run, description] = hyperplane(d, n)
  large = nargin > 0;
  if ~large
    d = randi([2, 6]);
    n = randi([150, 600]);
  end
  normal = randn(d, 1);
  normal = normal / norm(normal);
  points = rand(n, d);
  inside = 1:round(0.6 * n);
  points(inside, :) = points(inside, :) - (points(inside, :) * normal - 0.3) * normal' ...
                      + 0.005 * randn(numel(inside), d);
  options = estimator_options(300, large);
  description = sprintf('fitHyperplaneRobust d=%d n=%d %s', d, n, describe(options));
  run = @() estimator_checked(@fitHyperplaneRobust, {points}, options, n);
end

function [run, description] = multiple()
  options = [estimator_options(100), {'MaxModels', 3}];
  if rand() < 0.5
    kind = 'hyperplane';
    t = rand(150, 1);
    data = [t, 0.8 * t + 0.1; t, 0.9 - 0.7 * t] + 0.004 * randn(300, 2);
    data = [data; rand(randi([50, 200]), 2)];
  else
    kind = 'homography';
    [a1, a2] = plane_matches(150);
    [b1, b2] = plane_matches(150);
    data = [a1, a2; b1, b2];
  end
  n = rows(data);
  description = sprintf('fitMultipleRobust %s n=%d %s', kind, n, describe(options));
  run = @() multiple_checked(kind, data, options, n);
end

function problem = multiple_checked(kind, data, options, n)
  [models, labels] = fitMultipleRobust(kind, data, options{:});
  problem = '';
  if ~(isequal(size(labels), [n, 1]) && all(labels >= 0 & labels <= numel(models)))
    problem = 'labels of the wrong size or out of range';
  end
end

function problem = estimator_checked(estimator, data, options, n)
  [model, inliers] = estimator(data{:}, options{:});
  problem = '';
  if ~(islogical(inliers) && isequal(size(inliers), [n, 1]))
    problem = 'inliers not an n x 1 logical mask';
  elseif isnumeric(model) && ~(isequal(size(model), [3, 3]) && all(isfinite(model(:))))
    problem = 'model not a finite 3 x 3 matrix';
  elseif isstruct(model) && ~all(isfinite(model.normal))
    problem = 'normal not finite';
  end
end

% Helpers

function p = carrier_problem(m, k, n, f, h, D, scale)
  % Points near an affine subspace of codimension k in R^m (half of them)
  % and outliers; f carriers per point (small displacements of it), one
  % m x m covariance per carrier (scale^2 x identity, scale drawn near the
  % noise's when not given), D subsets of h distinct points. Without
  % arguments the sizes are drawn too.
  if nargin == 0
    m = randi([3, 6]);
    k = randi([1, min(3, m - 1)]);
    n = randi([150, 600]);
    f = randi([1, 3]);
    h = m - k + 1 + randi([0, 1]);
    D = randi([20, 100]);
  end
  p = struct('m', m, 'k', k, 'n', n, 'f', f, 'h', h, 'sigma', 0.01);
  [p.theta, ~] = qr(randn(m, k), 0);
  p.alpha = randn(k, 1);
  P = rand(m, n);
  inside = 1:round(n / 2);
  P(:, inside) = P(:, inside) + p.theta * (p.alpha - p.theta' * P(:, inside)) ...
                 + p.sigma * randn(m, numel(inside));
  p.X = reshape(repmat(P, f, 1) + p.sigma * randn(m * f, n), m, n * f);
  if nargin < 7
    scale = p.sigma * sqrt(0.5 + rand(1, 1, n * f));
  end
  p.scales = scale;
  p.H = zeros(h, D);
  for j = 1:D
    p.H(:, j) = randperm(n, h)';
  end
end

function [C, band] = covariances_and_bands(p, useCov)
  % With covariances the bandwidths are in units of the noise they give;
  % without, in the points' units.
  if useCov
    C = repmat(eye(p.m), [1, 1, p.n * p.f]) .* (p.scales .^ 2);
    band = 3 * ones(1, p.k);
  else
    C = [];
    band = 3 * p.sigma * ones(1, p.k);
  end
end

function [x1, x2] = plane_matches(n)
  % Matches of a plane's points between two views (a random homography near
  % the identity, 1-pixel noise), a third of them wrong.
  x1 = 1000 * rand(n, 2);
  T = [1 + 0.1 * randn(), 0.05 * randn(), 30 * randn(); ...
       0.05 * randn(), 1 + 0.1 * randn(), 30 * randn(); ...
       1e-4 * randn(), 1e-4 * randn(), 1];
  p = [x1, ones(n, 1)] * T';
  x2 = p(:, 1:2) ./ p(:, 3) + randn(n, 2);
  wrong = 1:round(n / 3);
  x2(wrong, :) = 1000 * rand(numel(wrong), 2);
end

function options = estimator_options(trials, large)
  % Large data are not refined: a refinement of 10^6 points with the
  % Gaussian kernel takes tens of seconds on its own.
  refine = rand() < 0.3;
  if nargin > 1 && large
    refine = false;
  end
  options = {'Kernel', pick({'Epanechnikov', 'Gaussian', 'Tukey'}), ...
             'Refine', refine, 'Polish', rand() < 0.7, ...
             'MaxNumTrials', randi([trials / 2, trials]), 'Seed', randi(1000)};
end

function text = describe(options)
  parts = cell(1, numel(options) / 2);
  for i = 1:2:numel(options)
    value = options{i + 1};
    if ischar(value)
      parts{(i + 1) / 2} = sprintf('%s=%s', options{i}, value);
    else
      parts{(i + 1) / 2} = sprintf('%s=%d', options{i}, value);
    end
  end
  text = strjoin(parts, ' ');
end

function value = pick(choices)
  value = choices{randi(numel(choices))};
end

function problem = basis_problem(theta, m, k)
  problem = '';
  if ~isequal(size(theta), [m, k])
    problem = sprintf('theta of size %s, not %dx%d', mat2str(size(theta)), m, k);
  elseif ~(all(isfinite(theta(:))) && norm(theta' * theta - eye(k)) < 1e-8)
    problem = 'theta without orthonormal columns';
  end
end

function problem = index_problem(indices, n)
  problem = '';
  if ~(isempty(indices) || (all(indices >= 1 & indices <= n & indices == round(indices)) ...
                            && all(diff(indices) > 0)))
    problem = 'inlierIndices not increasing point numbers in 1..n';
  end
end

function varargout = evalc_outputs(fn, count, varargin)
  % [printed, outputs...] = the call with its printed lines captured.
  outputs = cell(1, count);
  printed = evalc('[outputs{:}] = fn(varargin{:});');
  varargout = [{printed}, outputs];
end
