function test_band_from_ratio()
  % bandFromRatio_mex on a line with outliers: theta is the line's normal,
  % the returned points are the smallest residuals in increasing order (as an
  % independent computation finds them), the count is the truncated n*phi,
  % lenient inputs are accepted and bad calls raise identified errors.
  d = line_with_outliers(1);
  X = d.carriers;
  n = d.pointCount;
  S = d.inlierSubset;

  % --- the inlier subset: basis and inliers of half the data.
  [inliers, theta] = bandFromRatio_mex(X, 3, 1, 0.5, S, 1, [], 2, 1, 0);
  assert(isequal(size(inliers), [1, 50]) && isequal(size(theta), [3, 1]), 'output shapes');
  assert(abs(norm(theta) - 1) < 1e-12, 'theta must have unit length');
  normal = theta(1:2) / norm(theta(1:2));
  assert(abs(normal' * d.normal) > 0.999, 'theta must be the line normal up to sign');
  assert(numel(unique(inliers)) == 50 && all(inliers >= 1 & inliers <= n), 'distinct point numbers');
  assert(mean(d.isInlier(inliers)) >= 0.9, 'the returned points must be mostly true inliers');
  [residuals, expectedTheta] = subset_residuals(X, 1, 1, [], S, true, false);
  assert(abs(abs(theta' * expectedTheta) - 1) < 1e-12, 'theta differs from svd''s basis');
  [~, order] = sort(residuals);
  assert(isequal(inliers, order(1:50)), 'points must come in order of increasing residual');
  assert(issorted(residuals(inliers)), 'residuals must increase along the output');

  % --- two carriers per point, and covariances.
  d2 = line_with_outliers(2);
  inliers2 = bandFromRatio_mex(d2.carriers, 3, 1, 0.55, S, 2, [], 2, 1, 0);
  [~, order] = sort(subset_residuals(d2.carriers, 1, 2, [], S, true, false));
  assert(isequal(inliers2, order(1:55)), 'two carriers per point: largest residual per point');
  sigma = 0.02 * (1 + mod(1:n, 7));
  C = zeros(3, 3, n);
  for c = 1:n
    C(:, :, c) = diag([sigma(c)^2, sigma(c)^2, 0]);
  end
  weighted = bandFromRatio_mex(X, 3, 1, 0.5, S, 1, C, 2, 1, 1);
  [~, order] = sort(subset_residuals(X, 1, 1, C, S, true, true));
  assert(isequal(weighted, order(1:50)), 'covariance-weighted residuals');
  assert(~isequal(weighted, inliers), 'the covariances must change the order');

  % --- counts: n*phi truncated, phi = 0 and phi = 1.
  assert(numel(bandFromRatio_mex(X, 3, 1, 0.29, S, 1, [], 2, 1, 0)) == 28, 'n = 100, phi = 0.29');
  X10 = X(:, 1:10);
  assert(numel(bandFromRatio_mex(X10, 3, 1, 0.35, [1 2], 1, [], 2, 1, 0)) == 3, 'n = 10, phi = 0.35');
  [none, thetaNone] = bandFromRatio_mex(X, 3, 1, 0, S, 1, [], 2, 1, 0);
  assert(isequal(size(none), [1, 0]) && isequal(thetaNone, theta), 'phi = 0: 1 x 0 and theta');
  all100 = bandFromRatio_mex(X, 3, 1, 1, S, 1, [], 2, 1, 0);
  assert(isequal(sort(all100), 1:n) && isequal(all100(1:50), inliers), 'phi = 1: every point');
  % Three points with equal residuals come out as 3, 2, 1.
  same = repmat([1; 2; 3], 1, 3);
  assert(isequal(bandFromRatio_mex(same, 3, 1, 1, 1, 1, [], 1, 0, 0), [3 2 1]), 'ties, phi = 1');
  assert(isequal(bandFromRatio_mex(same, 3, 1, 2/3, 1, 1, [], 1, 0, 0), [3 2]), 'ties, phi = 2/3');

  % --- every fraction inlierRatio_mex scores, picked from the score matrix as
  % a user would; the last running sum, 1.0000000000000004, covers all points.
  t = cumsum(repmat(0.025, 1, 40));
  assert(t(40) > 1, 'the last running sum lies above 1');
  for l = 1:40
    assert(numel(bandFromRatio_mex(X, 3, 1, t(l), S, 1, [], 2, 1, 0)) == fix(n * t(l)), ...
           'fraction %d: the count is the truncated n*phi', l);
  end
  assert(isequal(bandFromRatio_mex(X, 3, 1, t(40), S, 1, [], 2, 1, 0), all100), 't(40) acts as 1');
  % On the 60 inliers alone, with a large scoreOffset, the last column wins.
  inl = X(:, 1:60);
  H = [d.inlierSubset, [3; 40], [7; 21]];
  scores = inlierRatio_mex(inl, 3, 1, H, 1, [], 2, 1, 10, 0);
  [~, best] = max(scores(:));
  [bestSubset, bestFraction] = ind2sub(size(scores), best);
  assert(bestFraction == 40, 'the best score should lie in the last column');
  picked = bandFromRatio_mex(inl, 3, 1, t(bestFraction), H(:, bestSubset), 1, [], 2, 1, 0);
  assert(isequal(sort(picked), 1:60), 'the last column''s fraction gives every point');

  % --- the boundary above 1 for n = 100: the largest phi with
  % floor(100*phi) <= 100 is accepted, the next double is refused, and the
  % message shows both numbers with the digits that tell them apart.
  top = 1.01;
  while fix(n * top) > n
    top = top - eps(top);
  end
  assert(numel(bandFromRatio_mex(X, 3, 1, top, S, 1, [], 2, 1, 0)) == n, 'largest fraction');
  beyond = top + eps(top);
  err = expect_error('bandFromRatio_mex:badValue', @bandFromRatio_mex, ...
                     {X, 3, 1, beyond, S, 1, [], 2, 1, 0}, 2);
  shown = regexp(err.message, 'at most (\S+) for n = 100 points\); got (\S+)\.$', 'tokens', 'once');
  assert(~isempty(shown), 'message: %s', err.message);
  assert(str2double(shown{1}) == top && str2double(shown{2}) == beyond, 'message: %s', err.message);

  % --- centring: with [x; y] carriers the centred subset gives the normal.
  [~, thetaCentred] = bandFromRatio_mex(X(1:2, :), 2, 1, 0.5, S, 1, [], 2, 0, 0);
  assert(abs(thetaCentred' * d.normal) > 0.999, 'centred basis of [x; y] carriers');

  % --- lenient inputs give the same result as their plain forms.
  ref = {inliers, theta};
  same_as(ref, {X, 3, 1, 0.5, S, 1, [], 2, 0.5, 0}, 'flag 0.5 counts as set');
  same_as(ref, {X, 3, 1, 0.5, S, 1, [], 2, NaN, 0}, 'flag NaN counts as set');
  same_as(ref, {X, 3, 1, 0.5, S, 1, [], 2, true, 0}, 'logical flag');
  same_as(ref, {X, 3, 1, 0.5, S' + 0.7, 1, [], 2, 1, 0}, 'point numbers truncate');
  same_as(ref, {X, 3.5, 1.9, 0.5, [S; 99], 1, [], 2.2, 1, 0}, 'scalars truncate, extra subset values unused');
  [p2, t2] = bandFromRatio_mex(d2.carriers, 3, 1, 0.55, S, 2, [], 2, 1, 0);
  same_as({p2, t2}, {d2.carriers(:, [1:end, 7]), 3, 1, 0.55, S, 2, [], 2, 1, 0}, ...
          'a surplus carrier column is ignored');
  assert(isequal(bandFromRatio_mex(X, 3, 1, 0.5, S, 1, [], 2, 1, 0), inliers), 'one output requested');

  % --- bad calls, each answered by an identified error.
  good = {X, 3, 1, 0.5, S, 1, [], 2, 1, 0};
  bad = {
    'wrongInputCount',  2, good(1:9)
    'wrongInputCount',  2, [good, {0}]
    'wrongOutputCount', 3, good
    'badType',          2, with(good, 1, complex(X, 1))
    'badType',          2, with(good, 1, sparse(X))
    'badType',          2, with(good, 1, single(X))
    'badSize',          2, with(good, 2, 4)               % carrierDim ~= rows
    'badValue',         2, with(good, 3, 4)               % k > m
    'badValue',         2, with(good, 6, 0)               % f = 0
    'badValue',         2, with(good, 4, 1.5)             % phi > 1
    'badValue',         2, with(good, 4, 1.01)            % floor(100 * 1.01) = 101
    'badValue',         2, with(good, 4, -0.1)
    'badValue',         2, with(good, 4, NaN)
    'badIndex',         2, with(good, 5, [S(1); 0])
    'badIndex',         2, with(good, 5, [NaN; S(2)])
    'badIndex',         2, with(good, 5, [S(1); n + 1])
    'badSize',          2, with(good, 5, S(1))            % fewer than h numbers
    'badSize',          2, with(with(good, 10, 1), 7, C(:, :, 1:n - 1))
    'badSize',          2, with(good, 9, [])              % empty flag
    'badType',          2, with(good, 10, {0})
    'badValue',         2, with(good, 8, 0)               % h = 0
  };
  for b = 1:rows(bad)
    expect_error(['bandFromRatio_mex:', bad{b, 1}], @bandFromRatio_mex, bad{b, 3}, bad{b, 2});
  end
  % Reals that %g would round to a valid-looking value come with all digits.
  below1 = 1 - eps / 2;
  shown = {
    'badValue', with(good, 2, below1), 'carrierDim \(input 2\) .* got 0\.9999999999999999\.$'
    'badIndex', with(good, 5, [S(1); below1]), 'subset \(input 5\) element 2 .* got 0\.9999999999999999\.$'
    'badValue', with(good, 4, -1e-20), 'got -1e-20\.$'
    'badValue', with(good, 4, Inf), 'must be a finite number; got Inf\.$'
  };
  for b = 1:rows(shown)
    err = expect_error(['bandFromRatio_mex:', shown{b, 1}], @bandFromRatio_mex, shown{b, 2}, 2);
    assert(~isempty(regexp(err.message, shown{b, 3}, 'once')), 'message: %s', err.message);
  end
  % The process lives on and the plug-in still works.
  [again, thetaAgain] = bandFromRatio_mex(good{:});
  assert(isequal(again, inliers) && isequal(thetaAgain, theta), 'plug-in must work after the errors');
end

function same_as(reference, args, what)
  [a, b] = bandFromRatio_mex(args{:});
  if ~isequal(a, reference{1}) || ~isequal(b, reference{2})
    error('lenient input was not accepted: %s', what);
  end
end
