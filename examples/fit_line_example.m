% Worked example: a 2-D line hidden among 60 % outliers, the whole pipeline.
%
% 1. Draw random elemental subsets (pairs of points).
% 2. inlierRatio_mex scores every subset's line at 40 candidate inlier
%    fractions; the best (subset, fraction) pair is chosen.
% 3. bandFromRatio_mex returns that fraction's inliers and the line's normal.
% 4. The kernel bandwidth comes from those inliers' residuals.
% 5. robustFit_mex fits the line by kernel mode search over all subsets, once
%    plain and once refining promising hypotheses on the Grassmann manifold.
% 6. separateInliers_mex separates the fitted line's inliers.

rand('state', 7);
randn('state', 7);

% --- The data: 200 points near the line n'*x = c, 300 uniform outliers.
n_in = 200;
n_out = 300;
angle = 0.6;
true_normal = [cos(angle); sin(angle)];
true_offset = 0.25;
direction = [-true_normal(2); true_normal(1)];
s = 2 * rand(1, n_in) - 1;
inliers_xy = true_normal * true_offset + direction * s + 0.005 * true_normal * randn(1, n_in);
outliers_xy = 2 * rand(2, n_out) - 1;
points = [inliers_xy, outliers_xy];
is_true_inlier = [true(1, n_in), false(1, n_out)];
n = columns(points);

% Carriers: the points themselves (m = 2); the fit centres each subset, so
% the line's offset comes out as the mean projection.
carriers = points;
m = 2;          % carrierDim
k = 1;          % constraintCount: one normal direction
f = 1;          % carriersPerPoint
h = 2;          % subsetSize: two points fix a line

% --- Elemental subsets: 400 random pairs of distinct points.
D = 400;
subsets = zeros(h, D);
for d = 1:D
  p = randperm(n);
  subsets(:, d) = p(1:h)';
end

% --- Scores of the 40 candidate fractions for every subset.
% A score is (points covered - h) / (sqrt(their summed residuals) + scoreOffset).
% With scoreOffset 0 the tiniest fractions win (the few smallest residuals sum
% to almost nothing). Our choice: half the data's RMS spread about its centroid,
% a scale that needs no guess of the noise; the score then rises with the
% fraction while the summed residuals stay small beside it, and falls once
% outliers join in.
spread = sqrt(mean(sum((carriers - mean(carriers, 2)).^2, 1)));
scoreOffset = 0.5 * spread;
scores = inlierRatio_mex(carriers, m, k, subsets, f, [], h, false, scoreOffset, false);

% The candidate fractions, built as the plug-ins build them: by running sums.
fractions = zeros(1, 40);
fractions(1) = 0.025;
for l = 2:40
  fractions(l) = fractions(l - 1) + 0.025;
end

% The best (subset, fraction) pair over the whole score matrix. Any column
% may win, the last one (1.0000000000000004: all points) included;
% bandFromRatio_mex takes every fraction of the table as it is.
[~, best] = max(scores(:));
[best_subset, best_fraction] = ind2sub(size(scores), best);
phi = fractions(best_fraction);

% --- The chosen fraction's inliers and the subset's basis.
[inlier_idx, theta] = bandFromRatio_mex(carriers, m, k, phi, subsets(:, best_subset), ...
                                        f, [], h, false, false);
% --- Bandwidth: a robust scale of the chosen inliers' residuals (1.4826 times
% their median absolute deviation estimates the noise's standard deviation),
% times 3 so that the kernel's support holds nearly all inliers.
residuals = theta' * carriers(:, inlier_idx);
scale = 1.4826 * median(abs(residuals - median(residuals)));
bandwidths = 3 * scale;

% --- The robust fit over all subsets, first plain, then with refinement.
kernel = 'Epanechnikov';
[~, ~, plain_score] = ...
    robustFit_mex(carriers, m, k, subsets, [], bandwidths, kernel, f, h, false, false, false);
% With refinement every attempt reports two lines; we keep them for a summary.
report = evalc(['[fit_theta, fit_alpha, fit_score, fit_inliers, fit_subset] = ' ...
                'robustFit_mex(carriers, m, k, subsets, [], bandwidths, kernel, f, h, ' ...
                'false, true, false);']);
report_lines = strsplit(strtrim(report), "\n");
score_lines = report_lines(2:2:end);
attempts = numel(score_lines);
before_after = zeros(attempts, 2);
for a = 1:attempts
  before_after(a, :) = sscanf(score_lines{a}, ...
      'scoreBefore = %f, nInliersBefore = %*d, scoreAfter = %f, nInliersAfter = %*d')';
end
kept = before_after(:, 2) > before_after(:, 1);
[largest_gain, largest_at] = max(before_after(:, 2) - before_after(:, 1));

% --- Inlier separation for the fitted line.
separated = separateInliers_mex(carriers, fit_theta, [], fit_alpha, bandwidths, f, kernel, false);

% --- Report.
if fit_theta' * true_normal < 0     % a normal is defined up to sign
  fit_theta = -fit_theta;
  fit_alpha = -fit_alpha;
end
precision = mean(is_true_inlier(separated));
recall = sum(is_true_inlier(separated)) / n_in;
printf('Line fit from %d points, %d of them outliers (%.0f %%)\n', n, n_out, 100 * n_out / n);
printf('  inlier fraction chosen:   phi = %.3f (%d points)\n', phi, numel(inlier_idx));
printf('  kernel bandwidth:         %.5f (noise scale %.5f)\n', bandwidths, scale);
printf('                            normal                 offset\n');
printf('  true line             [%8.5f %8.5f]      %8.5f\n', true_normal, true_offset);
printf('  fitted line           [%8.5f %8.5f]      %8.5f\n', fit_theta, fit_alpha);
printf('  angle between normals:    %.3f degrees\n', acosd(min(1, abs(fit_theta' * true_normal))));
printf('  score %.5f without refinement, %.5f with it (%+.2f %%)\n', ...
       plain_score, fit_score, 100 * (fit_score - plain_score) / plain_score);
printf('  refinements tried %d, kept %d; largest gain %.5f -> %.5f\n', attempts, sum(kept), ...
       before_after(largest_at, 1), before_after(largest_at, 2));
printf('  best subset (%d, %d), %d points inside the kernel\n', fit_subset, numel(fit_inliers));
printf('  separated inliers: %d; precision %.3f, recall %.3f against the truth\n', ...
       numel(separated), precision, recall);
