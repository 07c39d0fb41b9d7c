function test_robust_fit()
  % robustFit_mex on data with a known model among outliers (a line in the
  % plane, a 2-D subspace in 5-D, two carriers per point, covariances), and
  % bad calls answered by errors with the right identifiers.
  rand('state', 7);
  randn('state', 7);
  % The random subsets below may name a point twice; that warning is checked
  % in test_subset_warnings.
  warning('off', 'robustFit_mex:repeatedPoint');

  % A line 0.5*x - y = -1 in the plane: 70 inliers, 30 points 0.5 to 3 off it.
  [X, N, a] = scene(2, 1, 1, 70, 30);
  H = subsets(100, 2, 80);
  [theta, alpha, score, inl, best] = robustFit_mex(X, 2, 1, H, 0, 0.02, 'Epanechnikov', ...
                                                   1, 2, 0, 0, 0);
  check_model(theta, alpha, N, a, X, 1, 70);
  assert(isequal(size(theta), [2 1]) && isequal(size(alpha), [1 1]) && isscalar(score));
  assert(isequal(inl, 1:70), 'line: the inliers are the 70 points on the line');
  assert(isequal(size(best), [2 1]) && all(best <= 70), 'line: bestSubset is a column of inliers');
  assert(score > 0 && score <= 0.7 + 1e-12, 'line: score is a mean kernel value');
  % The winning subset, refitted on its own, gives the same model.
  [theta1, alpha1, score1] = robustFit_mex(X, 2, 1, best, 0, 0.02, 'Epanechnikov', 1, 2, 0, 0, 0);
  assert(isequal(theta1, theta) && isequal(alpha1, alpha) && score1 == score);

  % Stored point numbers are truncated.
  [theta2, ~, score2, ~, best2] = robustFit_mex(X, 2, 1, best + 0.7, 0, 0.02, 'Epanechnikov', ...
                                                1, 2, 0, 0, 0);
  assert(isequal(theta2, theta) && score2 == score && isequal(best2, best));

  % A 2-D subspace in 5-D: k = 3 constraints, subsets of 3 points.
  [X, N, a] = scene(5, 3, 1, 60, 40);
  H = subsets(100, 3, 150);
  for kernel = {'Epanechnikov', 'Gaussian', 'Tukey'}
    [theta, alpha, ~, inl] = robustFit_mex(X, 5, 3, H, 0, [0.02 0.02 0.02], kernel{1}, ...
                                           1, 3, 0, 0, 0);
    check_model(theta, alpha, N, a, X, 1, 60);
    assert(isequal(size(theta), [5 3]) && isequal(size(alpha), [3 1]));
    assert(isequal(inl, 1:60), ['5-D: inliers with ' kernel{1}]);
  end

  % Two carriers per point (a plane in 3-D), with and without covariances:
  % covariance 4*I acts as a doubled bandwidth with weights 2^-k.
  [X, N, a] = scene(3, 1, 2, 50, 25);
  H = subsets(75, 3, 60);
  [theta, alpha, score, inl, best] = robustFit_mex(X, 3, 1, H, 0, 0.04, 'Epanechnikov', ...
                                                   2, 3, 0, 0, 0);
  check_model(theta, alpha, N, a, X, 2, 50);
  assert(isequal(inl, 1:50), 'two carriers: inliers');
  C = repmat(4 * eye(3), [1 1 size(X, 2)]);
  [thetaC, alphaC, scoreC, inlC, bestC] = robustFit_mex(X, 3, 1, H, C, 0.02, 'Epanechnikov', ...
                                                        2, 3, false, false, true);
  assert(norm(thetaC - theta) < 1e-12 && abs(alphaC - alpha) < 1e-9);
  assert(abs(scoreC - score / 2) < 1e-12, 'covariances: sqrt(det W) weights');
  assert(isequal(inlC, inl) && isequal(bestC, best));
  % A flag of NaN counts as set: the same covariances are used.
  [~, ~, scoreN] = robustFit_mex(X, 3, 1, H, C, 0.02, 'Epanechnikov', 2, 3, 0, 0, NaN);
  assert(scoreN == scoreC);
  % Unused covariances are not read (any double will do), and a surplus
  % carrier column is ignored.
  [~, ~, score0] = robustFit_mex([X, [9; 9; 9]], 3, 1, H, [], 0.04, 'Epanechnikov', ...
                                 2, 3, 0, 0, 0);
  assert(score0 == score);

  % An accepted hypothesis without inliers gives a 1 x 0 row.
  P = [2 3; 1 -1];
  [~, ~, score, inl] = robustFit_mex(P, 2, 1, [1; 2], 0, 1e-3, 'Epanechnikov', 1, 2, 1, 0, 0);
  assert(score == 0 && isequal(size(inl), [1 0]), 'no inliers: a 1 x 0 row');

  % Only the requested outputs, and none at all when none is accepted.
  theta = robustFit_mex(P, 2, 1, [1; 2], 0, 1, 'Gaussian', 1, 2, 0, 0, 0);
  assert(isequal(size(theta), [2 1]));
  robustFit_mex(P, 2, 1, [1; 2], 0, 1, 'Gaussian', 1, 2, 0, 0, 0);
  assert(isequal(ans, theta), 'without outputs, theta goes to ans');
  robustFit_mex(P, 2, 1, zeros(2, 0), 0, 1, 'Gaussian', 1, 2, 0, 0, 0);

  % Bad calls.
  args = {P, 2, 1, [1; 2], 0, 1, 'Gaussian', 1, 2, 0, 0, 0};
  expect_error('robustFit_mex:wrongInputCount', @robustFit_mex, args(1:11));
  expect_error('robustFit_mex:wrongOutputCount', @robustFit_mex, args, 6);
  expect_error('robustFit_mex:badKernel', @robustFit_mex, with(args, 7, 'gaussian'));
  expect_error('robustFit_mex:badKernel', @robustFit_mex, with(args, 7, 'Gaussian '));
  expect_error('robustFit_mex:badKernel', @robustFit_mex, with(args, 7, 1));
  expect_error('robustFit_mex:badValue', @robustFit_mex, with(args, 6, 0));
  expect_error('robustFit_mex:badValue', @robustFit_mex, with(args, 6, NaN));
  expect_error('robustFit_mex:badSize', @robustFit_mex, with(args, 6, []));
  expect_error('robustFit_mex:badValue', @robustFit_mex, with(args, 3, 3));   % k > m
  expect_error('robustFit_mex:badValue', @robustFit_mex, with(args, 3, 0));
  expect_error('robustFit_mex:badValue', @robustFit_mex, with(args, 8, 0));   % f = 0
  expect_error('robustFit_mex:badValue', @robustFit_mex, with(args, 9, 0));   % h = 0
  expect_error('robustFit_mex:badSize', @robustFit_mex, with(args, 2, 3));    % rows of carriers
  expect_error('robustFit_mex:badSize', @robustFit_mex, with(args, 8, 3));    % no whole point
  expect_error('robustFit_mex:badType', @robustFit_mex, with(args, 1, single(P)));
  expect_error('robustFit_mex:badType', @robustFit_mex, with(args, 1, P + 1i));
  expect_error('robustFit_mex:badIndex', @robustFit_mex, with(args, 4, [1; 3]));
  expect_error('robustFit_mex:badIndex', @robustFit_mex, with(args, 4, [0.5; 2]));
  expect_error('robustFit_mex:badSize', @robustFit_mex, with(args, 4, 1));    % fewer than h numbers
  expect_error('robustFit_mex:badSize', @robustFit_mex, with(with(args, 12, 1), 5, zeros(7, 1)));
  expect_error('robustFit_mex:badType', @robustFit_mex, with(args, 11, 'yes'));
  expect_error('robustFit_mex:noHypothesisAccepted', @robustFit_mex, with(args, 4, zeros(2, 0)));
  % Covariance -I projects to -1: every weight, hence every score, is NaN.
  expect_error('robustFit_mex:noHypothesisAccepted', @robustFit_mex, ...
               with(with(args, 12, 1), 5, repmat(-eye(2), [1 1 2])));

  % Refinement prints two lines per attempt and never lowers the best score.
  [X, N, a] = scene(2, 1, 1, 40, 20);
  H = subsets(60, 2, 30);
  [~, ~, plain] = robustFit_mex(X, 2, 1, H, 0, 0.05, 'Epanechnikov', 1, 2, 0, 0, 0);
  text = evalc('[theta, alpha, score] = robustFit_mex(X, 2, 1, H, 0, 0.05, ''Epanechnikov'', 1, 2, 0, 1, 0);');
  lines = strsplit(strtrim(text), "\n");
  assert(numel(lines) >= 2 && mod(numel(lines), 2) == 0, 'refinement: two lines per attempt');
  assert(all(strncmp(lines(1:2:end), 'Number of Grassmann iterations = ', 33)));
  assert(all(strncmp(lines(2:2:end), 'scoreBefore = ', 14)));
  assert(score >= plain, 'refinement keeps only improvements');
  check_model(theta, alpha, N, a, X, 1, 40);

  % The process lives on after all those errors.
  theta = robustFit_mex(args{:});
  assert(isequal(size(theta), [2 1]));
end

function [X, N, a] = scene(m, k, f, inliers, outliers)
  % Points with N'*x = a up to 1e-3 (the first `inliers`) or off by 0.5 to 3
  % in every constraint; each point's f carriers share its offset.
  [N, ~] = qr(randn(m, k), 0);
  a = rand(k, 1) - 0.5;
  X = zeros(m, (inliers + outliers) * f);
  for j = 1:inliers + outliers
    if j <= inliers
      e = 1e-3 * (2 * rand(k, 1) - 1);
    else
      e = sign(rand(k, 1) - 0.5) .* (0.5 + 2.5 * rand(k, 1));
    end
    for i = 1:f
      p = 10 * rand(m, 1) - 5;
      X(:, (j - 1) * f + i) = p - N * (N' * p - (a + e));
    end
  end
end

function H = subsets(n, h, count)
  H = ceil(n * rand(h, count));
end

function check_model(theta, alpha, N, a, X, f, inliers)
  % Same span as the truth (Octave's svd as the oracle) and every inlier
  % carrier on the fitted model.
  s = svd(theta' * N);
  assert(all(abs(s - 1) < 1e-4), 'the fitted basis spans the true normal space');
  r = theta' * X(:, 1:inliers * f) - alpha;
  assert(max(abs(r(:))) < 0.01, 'the inliers satisfy theta''*x = alpha');
  assert(norm(theta' * theta - eye(columns(theta))) < 1e-12, 'theta is orthonormal');
end
