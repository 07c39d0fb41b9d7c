function results = lapack_width_outputs(reference)
  % results = lapack_width_outputs() runs a fixed set of calls of the
  % plug-ins on the path (the four routines and the estimator functions) and
  % returns their outputs, one field per call. lapack_width_outputs(reference)
  % also requires every output to equal the same output in `reference` (the
  % results of another build) to the last bit, NaN payloads and the sign of
  % zero included, and raises an error naming the first that does not.
  %
  % A build with 32-bit LAPACK integers and one with 64-bit integers that
  % link the same LAPACK and BLAS must agree exactly (lapack_widths_agree.cmake
  % runs both).
  results = struct();

  % A line among outliers as homogeneous carriers [x; y; 1], one and two
  % carriers per point, fitted through the origin (skipCentering).
  for f = 1:2
    d = line_with_outliers(f);
    rand('state', 21);
    D = 30;
    H = zeros(2, D);
    for t = 1:D
      p = randperm(d.pointCount);
      H(:, t) = p(1:2)';
    end
    tag = sprintf('line_f%d_', f);
    scores = inlierRatio_mex(d.carriers, 3, 1, H, f, [], 2, true, 0.5, false);
    results.([tag 'inlierRatio']) = {scores};
    [~, best] = max(max(scores, [], 2));
    [idx, theta] = bandFromRatio_mex(d.carriers, 3, 1, 0.6, H(:, best), f, [], 2, true, false);
    results.([tag 'bandFromRatio']) = {idx, theta};
    kernels = {'Epanechnikov', 'Gaussian', 'Tukey'};
    for c = 1:numel(kernels)
      for refine = 0:1
        name = sprintf('%srobustFit_%s_%d', tag, kernels{c}, refine);
        out = cell(1, 5);
        evalc(['[out{:}] = robustFit_mex(d.carriers, 3, 1, H, [], 0.2, kernels{c}, f, 2, ' ...
               'true, refine, false);']);
        results.(name) = out;
        results.([name '_separated']) = ...
            {separateInliers_mex(d.carriers, out{1}, [], out{2}, 0.2, f, kernels{c}, false)};
      end
    end
  end

  % A 2-D affine subspace in 5-D (k = 3) with a covariance per point, fitted
  % with refinement (the Grassmann optimizer's SVDs) and centred subsets.
  rand('state', 22);
  randn('state', 22);
  n = 80;
  basis = orth(randn(5, 2));
  normals = null(basis');
  X = basis * randn(2, n) + 0.01 * normals * randn(3, n);
  X(:, 51:end) = 2 * rand(5, n - 50) - 1;
  C = zeros(5, 5, n);
  for j = 1:n
    A = 0.01 * randn(5);
    C(:, :, j) = A * A' + 1e-4 * eye(5);
  end
  D = 20;
  H = zeros(3, D);
  for t = 1:D
    p = randperm(n);
    H(:, t) = p(1:3)';
  end
  bw = [0.05; 0.05; 0.05];
  results.subspace_inlierRatio = {inlierRatio_mex(X, 5, 3, H, 1, C, 3, false, 0.1, true)};
  [idx, theta] = bandFromRatio_mex(X, 5, 3, 0.5, H(:, 1), 1, C, 3, false, true);
  results.subspace_bandFromRatio = {idx, theta};
  out = cell(1, 5);
  evalc('[out{:}] = robustFit_mex(X, 5, 3, H, C, 4 * bw, ''Epanechnikov'', 1, 3, false, true, true);');
  results.subspace_robustFit = out;
  results.subspace_separated = ...
      {separateInliers_mex(X, out{1}, C, out{2}, 4 * bw, 1, 'Epanechnikov', true)};

  % The estimator functions (robustEstimate_mex): a plane, the subspace, a
  % homography and a fundamental matrix.
  Q = rand(n, 2);
  z = Q * [0.2; 0.3] + 0.1 + 0.01 * randn(n, 1);
  z(61:end) = rand(n - 60, 1);
  [model, inliers, info] = fitHyperplaneRobust([Q, z]);
  results.estimate_hyperplane = {model, inliers, info};
  [model, inliers, info] = fitSubspaceRobust(X', 2, 'MaxNumTrials', 200);
  results.estimate_subspace = {model, inliers, info};
  rand('state', 23);
  randn('state', 23);
  n = 60;
  x1 = 400 * rand(n, 2);
  Htrue = [1.1 0.05 12; -0.03 0.95 -7; 2e-4 -1e-4 1];
  p = [x1, ones(n, 1)] * Htrue';
  x2 = p(:, 1:2) ./ p(:, 3) + 0.5 * randn(n, 2);
  x2(41:end, :) = 400 * rand(n - 40, 2);
  [Hfit, inliers, info] = estimateHomographyRobust(x1, x2, 'MaxNumTrials', 200);
  results.estimate_homography = {Hfit, inliers, info};
  P = [4 * rand(n, 2) - 2, 4 + 2 * rand(n, 1)];
  R = [cos(0.2) 0 sin(0.2); 0 1 0; -sin(0.2) 0 cos(0.2)];
  K = [500 0 200; 0 500 200; 0 0 1];
  v1 = P * K';
  v2 = (P * R' + [0.5 0.1 0]) * K';
  y1 = v1(:, 1:2) ./ v1(:, 3) + 0.5 * randn(n, 2);
  y2 = v2(:, 1:2) ./ v2(:, 3) + 0.5 * randn(n, 2);
  y2(46:end, :) = 400 * rand(n - 45, 2);
  [F, inliers, info] = estimateFundamentalRobust(y1, y2, 'MaxNumTrials', 200);
  results.estimate_fundamental = {F, inliers, info};

  if nargin >= 1
    names = fieldnames(results);
    if ~isequal(sort(names), sort(fieldnames(reference)))
      error('lapack_width_outputs: the two builds ran different calls');
    end
    for i = 1:numel(names)
      where = bit_difference(results.(names{i}), reference.(names{i}), names{i});
      if ~isempty(where)
        error('lapack_width_outputs: %s differs between the builds', where);
      end
    end
  end
end
