function test_inlier_ratio()
  % inlierRatio_mex on a line with outliers: the scores agree with an
  % independent computation, the inlier subset wins at sensible fractions,
  % lenient inputs are accepted and bad calls raise identified errors.
  d = line_with_outliers(1);
  X = d.carriers;
  n = d.pointCount;
  H = [d.inlierSubset, d.outlierSubset, d.mixedSubset];
  t = cumsum(repmat(0.025, 1, 40));   % running sums, as the plug-in forms them

  % --- scores on real data, checked against Octave's svd/sort/cumsum.
  scores = inlierRatio_mex(X, 3, 1, H, 1, [], 2, 1, 0, 0);
  assert(isequal(size(scores), [3, 40]), 'scores must be D x 40');
  for j = 1:3
    expected = oracle_scores(X, 1, [], H(:, j), 2, 0.0, false, t);
    assert(max(abs(scores(j, :) - expected) ./ (1 + abs(expected))) < 1e-9, ...
           'hypothesis %d: scores differ from the independent computation', j);
  end
  % Below the true inlier fraction (0.6) the inlier subset scores best...
  for l = find(t >= 0.2 & t <= 0.55)
    [~, best] = max(scores(:, l));
    assert(best == 1, 'fraction %g: hypothesis %d scores best, not the inlier subset', t(l), best);
  end
  % ... and its score collapses once the fraction takes in outliers.
  assert(scores(1, 28) < 0.5 * scores(1, 22), 'score must fall beyond the inlier fraction');

  % --- an offset in the denominator, and two carriers per point.
  withOffset = inlierRatio_mex(X, 3, 1, H, 1, [], 2, 1, 0.5, 0);
  expected = oracle_scores(X, 1, [], H(:, 1), 2, 0.5, false, t);
  assert(max(abs(withOffset(1, :) - expected) ./ (1 + abs(expected))) < 1e-9, 'scoreOffset');
  d2 = line_with_outliers(2);
  pair = inlierRatio_mex(d2.carriers, 3, 1, H, 2, [], 2, 1, 0, 0);
  for j = 1:3
    expected = oracle_scores(d2.carriers, 2, [], H(:, j), 2, 0.0, false, t);
    assert(max(abs(pair(j, :) - expected) ./ (1 + abs(expected))) < 1e-9, ...
           'two carriers per point, hypothesis %d', j);
  end

  % --- covariances: each carrier's (x, y) noise, none in the homogeneous 1.
  sigma = 0.05 * (1 + (1:n) / n);
  C = zeros(3, 3, n);
  for c = 1:n
    C(:, :, c) = diag([sigma(c)^2, sigma(c)^2, 0]);
  end
  weighted = inlierRatio_mex(X, 3, 1, H, 1, C, 2, 1, 0, 1);
  for j = 1:3
    expected = oracle_scores(X, 1, C, H(:, j), 2, 0.0, true, t);
    assert(max(abs(weighted(j, :) - expected) ./ (1 + abs(expected))) < 1e-8, ...
           'covariances, hypothesis %d', j);
  end
  assert(~isequal(weighted, scores), 'the covariances must change the scores');

  % --- lenient inputs give the same result as their plain forms.
  assert(isequal(inlierRatio_mex(X, 3, 1, H, 1, [], 2, 0.5, 0, 0), scores), 'flag 0.5 counts as set');
  assert(isequal(inlierRatio_mex(X, 3, 1, H, 1, [], 2, NaN, 0, 0), scores), 'flag NaN counts as set');
  assert(isequal(inlierRatio_mex(X, 3, 1, H, 1, [], 2, true, 0, 0), scores), 'logical flag');
  assert(isequal(inlierRatio_mex(X, 3.9, 1.2, H, 1, [], 2.5, 1, 0, 0), scores), 'scalars truncate');
  assert(isequal(inlierRatio_mex(X, 3, 1, H + 0.7, 1, [], 2, 1, 0, 0), scores), ...
         'point numbers truncate');
  warning('off', 'inlierRatio_mex:subsetShape');   % the warning: test_subset_warnings
  assert(isequal(inlierRatio_mex(X, 3, 1, H(:), 1, [], 2, 1, 0, 0), scores(1, :)), ...
         'the row count of hypotheses is not consulted');
  warning('on', 'inlierRatio_mex:subsetShape');
  assert(isequal(inlierRatio_mex(d2.carriers(:, [1:end, 1]), 3, 1, H, 2, [], 2, 1, 0, 0), pair), ...
         'a surplus carrier column is ignored');
  assert(isequal(inlierRatio_mex(X, 3, 1, H, 1, {}, 2, 1, 0, 0), scores), ...
         'unused covariances are not examined');
  empty = inlierRatio_mex(X, 3, 1, zeros(2, 0), 1, [], 2, 1, 0, 0);
  assert(isequal(size(empty), [0, 40]), 'no hypotheses give a 0 x 40 matrix');
  inlierRatio_mex(X, 3, 1, H, 1, [], 2, 1, 0, 0);   % no output requested
  assert(isequal(ans, scores), 'the output is made when no output is requested');

  % --- bad calls, each answered by an identified error.
  good = {X, 3, 1, H, 1, [], 2, 1, 0, 0};
  Hzero = H; Hzero(2, 1) = 0;
  Hnan = H; Hnan(1, 2) = NaN;
  Hpast = H; Hpast(2, 3) = n + 1;
  bad = {
    'wrongInputCount',  1, good(1:9)
    'wrongOutputCount', 2, good
    'badType',          1, with(good, 1, complex(X, 1))
    'badType',          1, with(good, 1, sparse(X))
    'badType',          1, with(good, 1, single(X))
    'badSize',          1, with(good, 2, 2)               % carrierDim ~= rows
    'badValue',         1, with(good, 3, 4)               % k > m
    'badValue',         1, with(good, 5, 0)               % f = 0
    'badSize',          1, with(good, 5, n + 1)           % not one point
    'badIndex',         1, with(good, 4, Hzero)
    'badIndex',         1, with(good, 4, Hnan)
    'badIndex',         1, with(good, 4, Hpast)
    'badSize',          1, with(good, 4, H(1:5))          % fewer than h*D numbers
    'badSize',          1, with(with(good, 10, 1), 6, C(:, :, 1:n - 1))
    'badSize',          1, with(good, 8, [])              % empty flag
    'badType',          1, with(good, 8, 'y')
    'badValue',         1, with(good, 9, Inf)             % scoreOffset
    'badValue',         1, with(good, 7, 0)               % h = 0
  };
  for b = 1:rows(bad)
    expect_error(['inlierRatio_mex:', bad{b, 1}], @inlierRatio_mex, bad{b, 3}, bad{b, 2});
  end
  % The process lives on and the plug-in still works.
  assert(isequal(inlierRatio_mex(good{:}), scores), 'plug-in must work after the errors');
end

function expected = oracle_scores(X, f, C, subset, h, offset, useCovariances, t)
  residuals = subset_residuals(X, 1, f, C, subset, true, useCovariances);
  n = numel(residuals);
  sums = cumsum(sort(residuals));
  idx = fix(n * t);
  idx(idx >= n) = n - 1;
  expected = zeros(1, 40);
  used = idx > 0;
  expected(used) = (idx(used) - h) ./ (sqrt(sums(idx(used) + 1)) + offset);
end
