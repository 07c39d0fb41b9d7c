function test_separate_inliers()
  % separateInliers_mex on lines with outliers (one and two carriers per
  % point, with and without covariances), checked against the known labels
  % and against a plain Octave rendering of the procedure; then bad calls.
  rand('state', 3);
  randn('state', 3);
  check_plain_line();
  check_two_carriers_per_point();
  check_covariances();
  check_line_in_space();
  check_accepted_edges();
  check_bad_input();
end

function [X, theta, alpha, truth] = line_with_outliers(n, sigma, f)
  % y = 0.5 x + 1 in the plane; 30% of the points lie at least 1 from it.
  theta = [-0.5; 1] / sqrt(1.25);
  alpha = 1 / sqrt(1.25);
  truth = false(1, n);
  X = zeros(2, n * f);
  for p = 1:n
    if rand() < 0.7
      truth(p) = true;
      base = [10 * rand() - 5; 0];
      base(2) = 0.5 * base(1) + 1;
    else
      base = 10 * rand(2, 1) - 5;
      while abs(theta' * base - alpha) < 1
        base = 10 * rand(2, 1) - 5;
      end
    end
    s = sigma(min(p, numel(sigma)));
    X(:, (p - 1) * f + (1:f)) = base + s * randn(2, f);
  end
end

function check_precision_recall(found, truth, label)
  isIn = false(size(truth));
  isIn(found) = true;
  recall = sum(isIn & truth) / sum(truth);
  precision = sum(isIn & truth) / max(sum(isIn), 1);
  if recall < 0.95 || precision < 0.95
    error('%s: recall %.3f, precision %.3f', label, recall, precision);
  end
end

function check_result(got, expected, label)
  if size(got, 1) ~= 1 || ~isa(got, 'double') || ~isequal(got, expected)
    error('%s: got [%s], expected [%s]', label, num2str(got), num2str(expected));
  end
end

function check_plain_line()
  [X, theta, alpha, truth] = line_with_outliers(200, 0.05, 1);
  for kernel = {'Epanechnikov', 'Gaussian', 'Tukey'}
    got = separateInliers_mex(X, theta, [], alpha, 0.15, 1, kernel{1}, 0);
    check_precision_recall(got, truth, ['plain line, ' kernel{1}]);
    check_result(got, reference_separation(X, theta, [], alpha, 0.15, 1, kernel{1}, false), ...
                 ['plain line against the reference, ' kernel{1}]);
  end
end

function check_two_carriers_per_point()
  [X, theta, alpha, truth] = line_with_outliers(150, 0.04, 2);
  got = separateInliers_mex(X, theta, [], alpha, 0.2, 2, 'Epanechnikov', false);
  check_precision_recall(got, truth, 'two carriers per point');
  check_result(got, reference_separation(X, theta, [], alpha, 0.2, 2, 'Epanechnikov', false), ...
               'two carriers per point against the reference');
end

function check_covariances()
  % Every point has its own noise level; the bandwidth is in units of it.
  n = 200;
  sigma = 0.02 + 0.08 * rand(1, n);
  [X, theta, alpha, truth] = line_with_outliers(n, sigma, 1);
  C = zeros(2, 2, n);
  for p = 1:n
    C(:, :, p) = sigma(p)^2 * eye(2);
  end
  for kernel = {'Epanechnikov', 'Gaussian'}
    got = separateInliers_mex(X, theta, C, alpha, 3, 1, kernel{1}, true);
    check_precision_recall(got, truth, ['covariances, ' kernel{1}]);
    check_result(got, reference_separation(X, theta, C, alpha, 3, 1, kernel{1}, true), ...
                 ['covariances against the reference, ' kernel{1}]);
  end
  % Without the flag the covariances are never read, however short.
  plain = separateInliers_mex(X, theta, C(:, :, 1), alpha, 3, 1, 'Epanechnikov', false);
  check_result(plain, reference_separation(X, theta, [], alpha, 3, 1, 'Epanechnikov', false), ...
               'covariances switched off');
end

function check_line_in_space()
  % A line in 3-D: two constraints, two carriers per point, anisotropic
  % covariances.
  n = 120;
  direction = [1; 2; 2] / 3;
  theta = null(direction');
  offset = [0.5; -1; 2];
  alpha = theta' * offset;
  X = zeros(3, 2 * n);
  C = zeros(3, 3, 2 * n);
  truth = false(1, n);
  for p = 1:n
    if mod(p, 3) ~= 0
      truth(p) = true;
      base = offset + (6 * rand() - 3) * direction;
    else
      base = offset + 6 * rand(3, 1) - 3;
      while norm(theta' * base - alpha) < 1.5
        base = offset + 6 * rand(3, 1) - 3;
      end
    end
    for i = 1:2
      S = diag([0.03, 0.05, 0.04] .* (0.5 + rand(1, 3)));
      X(:, 2 * (p - 1) + i) = base + S * randn(3, 1);
      C(:, :, 2 * (p - 1) + i) = S * S;
    end
  end
  b = [2, 2];
  got = separateInliers_mex(X, theta, C, alpha, b, 2, 'Gaussian', 1);
  check_precision_recall(got, truth, 'line in space');
  check_result(got, reference_separation(X, theta, C, alpha, b, 2, 'Gaussian', true), ...
               'line in space against the reference');
end

function check_accepted_edges()
  X = [0 0.3, -0.2 3, 0.1 -0.4];
  expected = separateInliers_mex(X, 1, [], 0, 0.5, 2, 'Epanechnikov', 0);
  check_result(expected, [1 3], 'two carriers per point, small');
  check_result(separateInliers_mex(X, 1, [], 0, 0.5, 2.7, 'Epanechnikov', 0), expected, ...
               'carriersPerPoint 2.7 is used as 2');
  check_result(separateInliers_mex([X 0.4], 1, [], 0, 0.5, 2, 'Epanechnikov', 0), expected, ...
               'a surplus carrier column is ignored');
  check_result(separateInliers_mex(X, 1, ones(1, 6), 0, 0.5, 2, 'Epanechnikov', NaN), ...
               expected, 'a NaN flag is set (unit variances change nothing here)');
  check_result(separateInliers_mex(X, 1, ones(1, 6), 0, 0.5, 2, 'Epanechnikov', true), ...
               expected, 'a logical flag');
  check_result(separateInliers_mex(X, 1, [], [0 9], [0.5 9], 2, 'Epanechnikov', 0), ...
               expected, 'alpha and bandwidths beyond k are ignored');
  check_result(separateInliers_mex([5], 1, [], 0, 1, 2, 'Gaussian', 0), zeros(1, 0), ...
               'fewer carrier columns than carriersPerPoint');
  check_result(separateInliers_mex(zeros(0, 0), [1; 0], [], 0, 1, 1, 'Tukey', 1), ...
               zeros(1, 0), 'no carriers at all');
  check_result(separateInliers_mex([9 10], 1, [], 0, 1, 1, 'Tukey', 0), zeros(1, 0), ...
               'no point near alpha');
end

function check_bad_input()
  X = [0 0.1 1; 0 0 0];
  theta = [0; 1];
  ok = @() separateInliers_mex(X, theta, [], 0, 1, 1, 'Epanechnikov', 0);
  before = ok();
  id = @(reason) ['separateInliers_mex:' reason];
  expect_error(id('wrongInputCount'), @() separateInliers_mex(X, theta, [], 0, 1, 1, 'Tukey'));
  expect_error(id('wrongInputCount'), @() separateInliers_mex());
  expect_error(id('wrongOutputCount'), ...
               @() deal_two(@() separateInliers_mex(X, theta, [], 0, 1, 1, 'Tukey', 0)));
  expect_error(id('badKernel'), @() separateInliers_mex(X, theta, [], 0, 1, 1, 'gaussian', 0));
  expect_error(id('badKernel'), @() separateInliers_mex(X, theta, [], 0, 1, 1, 'Gaussian ', 0));
  expect_error(id('badKernel'), @() separateInliers_mex(X, theta, [], 0, 1, 1, 1, 0));
  expect_error(id('badSize'), @() separateInliers_mex(X, [0 1], [], 0, 1, 1, 'Tukey', 0));
  expect_error(id('badSize'), @() separateInliers_mex(X, [], [], 0, 1, 1, 'Tukey', 0));
  expect_error(id('badSize'), @() separateInliers_mex([X; X], theta, [], 0, 1, 1, 'Tukey', 0));
  expect_error(id('badSize'), @() separateInliers_mex(X, eye(2), [], 0, [1 1], 1, 'Tukey', 0));
  expect_error(id('badSize'), @() separateInliers_mex(X, eye(2), [], [0 0], 1, 1, 'Tukey', 0));
  expect_error(id('badValue'), @() separateInliers_mex(X, theta, [], 0, 0, 1, 'Tukey', 0));
  expect_error(id('badValue'), @() separateInliers_mex(X, eye(2), [], [0 0], [1 NaN], 1, ...
                                                       'Tukey', 0));
  expect_error(id('badValue'), @() separateInliers_mex(X, theta, [], 0, 1, 0, 'Tukey', 0));
  expect_error(id('badSize'), @() separateInliers_mex(X, theta, ones(1, 11), 0, 1, 1, ...
                                                      'Tukey', 1));
  expect_error(id('badType'), @() separateInliers_mex(X * 1i, theta, [], 0, 1, 1, 'Tukey', 0));
  expect_error(id('badType'), @() separateInliers_mex(X, sparse(theta), [], 0, 1, 1, ...
                                                      'Tukey', 0));
  expect_error(id('badType'), @() separateInliers_mex(X, theta, [], single(0), 1, 1, ...
                                                      'Tukey', 0));
  expect_error(id('badType'), @() separateInliers_mex(X, theta, [], 0, 1, 1, 'Tukey', 'yes'));
  % Short covariances are never read when they are not used.
  check_result(separateInliers_mex(X, theta, ones(1, 11), 0, 1, 1, 'Epanechnikov', 0), ...
               before, 'short covariances without the flag');
  check_result(ok(), before, 'a good call after the bad ones');
end

function deal_two(call)
  [a, b] = call();
end

function found = reference_separation(X, theta, C, alpha, b, f, kernel, useCov)
  % The procedure written out with Octave's own pinv and norms.
  k = columns(theta);
  alpha = alpha(1:k)(:);
  b = b(1:k)(:);
  n = floor(columns(X) / f);
  Z = theta' * X(:, 1:n * f);
  R = zeros(k, n);
  for p = 1:n
    best = -100;
    for j = 1:f
      c = (p - 1) * f + j;
      d = Z(:, c) - alpha;
      P = eye(k);
      if useCov
        P = pinv(theta' * C(:, :, c) * theta);
      end
      q = d' * P * d;
      if q > best
        best = q;
        chosen = c;
        Q = P;
      end
    end
    R(:, p) = Z(:, chosen);
    d = R(:, p) - alpha;
    if useCov && norm(d) > 0
      R(:, p) = sqrt(d' * Q * d) * d / norm(d) + alpha;
    end
  end
  found = zeros(1, 0);
  for p = 1:n
    y = R(:, p);
    for step = 1:10
      t = sum(((y - R) ./ b) .^ 2, 1);
      inside = t > 0 & t < 1;
      switch kernel
        case 'Epanechnikov'
          g = double(inside);
        case 'Gaussian'
          g = 3 * exp(-3 * t);
        case 'Tukey'
          g = 3 * (1 - t) .^ 2 .* inside;
      end
      s = zeros(k, 1);
      if sum(g) ^ k > 1e-15
        s = R * g' / sum(g) - y;
      end
      y = y + s;
      if norm(s) <= 0.01
        break;
      end
    end
    if norm(y - alpha) <= norm(b)
      found(end + 1) = p;
    end
  end
end
