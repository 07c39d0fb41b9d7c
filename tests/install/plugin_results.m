function r = plugin_results()
  % What every plug-in returns on one fixed data set (a line among outliers,
  % with a noise covariance per point), with and without covariances and
  % refinement, and two estimators, for comparing two builds bit for bit. The
  % refinement's report lines are part of it.
  rand('state', 5);
  randn('state', 5);
  n = 120;
  x = rand(1, n);
  y = 0.5 * x + 0.2 + 0.003 * randn(1, n);
  y(81:n) = rand(1, n - 80);
  X = [x; y];
  C = repmat([1e-5; 2e-6; 2e-6; 1e-5], 1, n);
  subsets = [1:2:n - 1; 2:2:n];
  [r.theta, r.alpha, r.score, r.inliers, r.best] = robustFit_mex( ...
      X, 2, 1, subsets, [], 0.01, 'Epanechnikov', 1, 2, false, false, false);
  refined = cell(1, 5);
  r.report = evalc(['[refined{:}] = robustFit_mex(X, 2, 1, subsets, C, 3, ''Tukey'', ' ...
                    '1, 2, false, true, true);']);
  r.refined = refined;
  r.separated = separateInliers_mex(X, r.theta, C, r.alpha, 3, 1, 'Gaussian', true);
  r.fractionScores = inlierRatio_mex(X, 2, 1, subsets, 1, [], 2, false, 0.1, false);
  [r.band, r.bandTheta] = bandFromRatio_mex(X, 2, 1, 0.5, subsets(:, 3), 1, C, 2, false, true);
  [r.line, r.lineInliers, r.lineInfo] = fitHyperplaneRobust(X');
  x1 = 100 * rand(60, 2);
  p = [x1, ones(60, 1)] * [0.9 0.05 3; -0.04 1.1 -2; 1e-3 2e-3 1]';
  x2 = p(:, 1:2) ./ p(:, 3) + 0.1 * randn(60, 2);
  x2(1:15, :) = 100 * rand(15, 2);
  [r.H, r.matchInliers, r.matchInfo] = estimateHomographyRobust(x1, x2);
end
