% Worked example: a 2-D affine subspace (a plane) in 5-D, k = 3 constraints,
% with a noise covariance per point, among 50 % outliers.
%
% The fraction is chosen without covariances (its scoreOffset is in data
% units); the fit and the separation weight every residual by the point's
% projected covariance, so the bandwidths are in units of the noise.

rand('state', 11);
randn('state', 11);

m = 5;          % carrierDim
k = 3;          % constraintCount: 5 - 2 normal directions
f = 1;          % carriersPerPoint
h = 3;          % subsetSize: three points fix a 2-D affine subspace

n_in = 150;
n_out = 150;
[Q, ~] = qr(randn(m));
span = Q(:, 1:2);             % directions within the plane
true_normals = Q(:, 3:5);     % the model's basis theta, up to rotation
base = 0.2 * randn(m, 1);
sigma = 0.004 + 0.008 * rand(1, n_in + n_out);   % each point's noise level
points = [base + span * (2 * rand(2, n_in) - 1), 2 * rand(m, n_out) - 1];
points = points + randn(m, n_in + n_out) .* sigma;
is_true_inlier = [true(1, n_in), false(1, n_out)];
n = columns(points);
covariances = zeros(m, m, n);
for j = 1:n
  covariances(:, :, j) = sigma(j)^2 * eye(m);
end

D = 600;
subsets = zeros(h, D);
for d = 1:D
  p = randperm(n);
  subsets(:, d) = p(1:h)';
end

% --- Inlier fraction and its inliers (no covariances).
spread = sqrt(mean(sum((points - mean(points, 2)).^2, 1)));
scores = inlierRatio_mex(points, m, k, subsets, f, [], h, false, 0.5 * spread, false);
fractions = cumsum(repmat(0.025, 1, 40));      % running sums, as the plug-ins build them
[~, best] = max(scores(:));
[best_subset, best_fraction] = ind2sub(size(scores), best);
phi = fractions(best_fraction);
[band_idx, band_theta] = bandFromRatio_mex(points, m, k, phi, subsets(:, best_subset), ...
                                           f, [], h, false, false);

% --- Bandwidths with covariances: the fit whitens every residual by the
% point's projected covariance, so the bandwidths are in noise units. We take
% 3 times the robust scale of the band's whitened residuals per constraint
% (above 3 where the subset's basis is a little off the true one).
whitened = zeros(k, numel(band_idx));
for i = 1:numel(band_idx)
  j = band_idx(i);
  whitened(:, i) = (band_theta' * points(:, j)) / sigma(j);
end
whitened = whitened - median(whitened, 2);
scale = 1.4826 * median(abs(whitened), 2);
bandwidths = 3 * scale;

% --- Fit and separate with covariances.
kernel = 'Epanechnikov';
[theta, alpha, score, fit_inliers] = robustFit_mex(points, m, k, subsets, covariances, ...
    bandwidths, kernel, f, h, false, false, true);
separated = separateInliers_mex(points, theta, covariances, alpha, bandwidths, f, kernel, true);

precision = mean(is_true_inlier(separated));
recall = sum(is_true_inlier(separated)) / n_in;
printf('2-D subspace in 5-D from %d points, %d of them outliers\n', n, n_out);
printf('  inlier fraction chosen: phi = %.3f (%d points)\n', phi, numel(band_idx));
printf('  bandwidths (noise units): %s\n', sprintf('%.2f ', bandwidths));
printf('  largest principal angle between fitted and true normal spaces: %.4f degrees\n', ...
       rad2deg(subspace(theta, true_normals)));
printf('  distance of the true base point from the fitted subspace: %.5f\n', ...
       norm(theta' * base - alpha));
printf('  score %.4g, %d points inside the kernel\n', score, numel(fit_inliers));
printf('  separated inliers: %d; precision %.3f, recall %.3f against the truth\n', ...
       numel(separated), precision, recall);
