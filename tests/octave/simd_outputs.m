function results = simd_outputs(reference)
  % results = simd_outputs() runs a fixed set of calls of the plug-ins on the
  % path and returns their outputs, one field per call: the calls of
  % lapack_width_outputs and calls that reach every vector pass with more
  % points (not a multiple of 8), covariances with zero rows and columns, two
  % constraints, and points that are not finite. simd_outputs(reference)
  % also requires every output to equal the same output in `reference` to
  % the last bit and raises an error naming the first that does not.
  %
  % The plug-ins give the same outputs whatever vector target they run at
  % (simd_widths_agree.cmake runs this with each ROBUSTFIT_SIMD).
  results = lapack_width_outputs();

  % Point matches under a homography, 40 % of them wrong, as the two rows of
  % each match's constraint (m = 9, f = 2), with their covariances from the
  % matches' noise: rows and columns of the constant entries are zero.
  rand('state', 31);
  randn('state', 31);
  n = 203;
  x = 2 * rand(n, 2) - 1;
  Htrue = [1 0.1 0.05; -0.05 0.95 -0.1; 0.1 0.05 1];
  p = [x, ones(n, 1)] * Htrue';
  xp = p(:, 1:2) ./ p(:, 3) + 0.002 * randn(n, 2);
  xp(123:end, :) = 2 * rand(n - 122, 2) - 1;
  X = zeros(9, 2 * n);
  C = zeros(9, 9, 2 * n);
  for j = 1:n
    a = x(j, 1); b = x(j, 2); u = xp(j, 1); v = xp(j, 2);
    X(:, 2 * j - 1) = [0; 0; 0; -a; -b; -1; v * a; v * b; v];
    X(:, 2 * j) = [a; b; 1; 0; 0; 0; -u * a; -u * b; -u];
    J1 = [0 0 0 -1 0 0 v 0 0; 0 0 0 0 -1 0 0 v 0; zeros(1, 9); 0 0 0 0 0 0 a b 1];
    J2 = [1 0 0 0 0 0 -u 0 0; 0 1 0 0 0 0 0 -u 0; 0 0 0 0 0 0 -a -b -1; zeros(1, 9)];
    C(:, :, 2 * j - 1) = 4e-6 * (J1' * J1);
    C(:, :, 2 * j) = 4e-6 * (J2' * J2);
  end
  D = 60;
  S = zeros(4, D);
  for t = 1:D
    q = randperm(n);
    S(:, t) = q(1:4)';
  end
  results.homography_inlierRatio = {inlierRatio_mex(X, 9, 1, S, 2, C, 4, true, 0.5, true)};
  [idx, theta] = bandFromRatio_mex(X, 9, 1, 0.5, S(:, 1), 2, C, 4, true, true);
  results.homography_bandFromRatio = {idx, theta};
  kernels = {'Epanechnikov', 'Gaussian', 'Tukey'};
  for c = 1:numel(kernels)
    for useCovariances = 0:1
      bw = 3;
      if ~useCovariances
        bw = 0.01;
      end
      name = sprintf('homography_%s_%d', kernels{c}, useCovariances);
      out = cell(1, 5);
      evalc(['[out{:}] = robustFit_mex(X, 9, 1, S, C, bw, kernels{c}, 2, 4, true, ' ...
             'c == 1, useCovariances);']);
      results.(name) = out;
      results.([name '_separated']) = ...
          {separateInliers_mex(X, out{1}, C, out{2}, bw, 2, kernels{c}, useCovariances)};
    end
  end

  % A line in 3-D (k = 2 constraints), centred subsets, a correlated
  % covariance per point, 157 points of which 57 are outliers.
  n = 157;
  s = 2 * rand(1, n) - 1;
  L = [0.3; 0.2; 0.1] + [0.6; 0.48; 0.64] * s + 0.01 * randn(3, n);
  L(:, 101:end) = 2 * rand(3, n - 100) - 1;
  CL = zeros(3, 3, n);
  for j = 1:n
    A = 0.01 * randn(3);
    CL(:, :, j) = A * A' + 1e-4 * eye(3);
  end
  S = zeros(2, 40);
  for t = 1:40
    q = randperm(n);
    S(:, t) = q(1:2)';
  end
  for useCovariances = 0:1
    bw = [0.03; 0.03];
    if useCovariances
      bw = [3; 3];
    end
    name = sprintf('line3d_%d', useCovariances);
    out = cell(1, 5);
    evalc(['[out{:}] = robustFit_mex(L, 3, 2, S, CL, bw, ''Tukey'', 1, 2, false, false, ' ...
           'useCovariances);']);
    results.(name) = out;
    results.([name '_separated']) = ...
        {separateInliers_mex(L, out{1}, CL, out{2}, bw, 1, 'Tukey', useCovariances)};
  end
  results.line3d_inlierRatio = {inlierRatio_mex(L, 3, 2, S, 1, CL, 2, false, 0.1, true)};

  % The 3-D line with a NaN and an infinite coordinate: the calls either
  % return outputs or raise an error; either is recorded.
  L(2, 5) = NaN;
  L(3, 77) = -Inf;
  results.nonfinite_inlierRatio = {inlierRatio_mex(L, 3, 2, S, 1, CL, 2, false, 0.1, false)};
  try
    out = cell(1, 5);
    evalc(['[out{:}] = robustFit_mex(L, 3, 2, S, CL, [0.03; 0.03], ''Gaussian'', 1, 2, ' ...
           'false, false, false);']);
  catch err
    out = {err.identifier};
  end
  results.nonfinite_robustFit = out;

  if nargin >= 1
    names = fieldnames(results);
    if ~isequal(sort(names), sort(fieldnames(reference)))
      error('simd_outputs: the two runs made different calls');
    end
    for i = 1:numel(names)
      where = bit_difference(results.(names{i}), reference.(names{i}), names{i});
      if ~isempty(where)
        error('simd_outputs: %s differs between the runs', where);
      end
    end
  end
end
