% Worked example: a 2-D line among 60 % outliers in one call of
% fitHyperplaneRobust, with no inlier threshold given. Writes the figure
% estimate_line.png to figure_folder (a temporary folder when it is not set).

if ~exist('figure_folder', 'var')
  figure_folder = fullfile(tempdir(), 'robustfit_figures');
end

rand('state', 3);
randn('state', 3);

% --- The data: 200 points near the line true_normal' * x = true_offset,
% noise sigma 0.01 across it, and 300 outliers uniform in the unit square.
n_in = 200;
n_out = 300;
true_normal = [cos(pi / 3); sin(pi / 3)];
true_offset = 0.6;
true_sigma = 0.01;
direction = [-true_normal(2); true_normal(1)];
foot = true_offset * true_normal;          % the line's point nearest the origin
s = -0.8 + 1.14 * rand(n_in, 1);            % foot + s * direction stays in the square
points = [foot' + s * direction' + true_sigma * randn(n_in, 1) * true_normal'; rand(n_out, 2)];
is_true_inlier = [true(n_in, 1); false(n_out, 1)];

% --- The fit.
[model, inliers, info] = fitHyperplaneRobust(points);

% --- Report.
precision = nnz(inliers & is_true_inlier) / nnz(inliers);
recall = nnz(inliers & is_true_inlier) / n_in;
angle_error = acosd(min(1, abs(model.normal' * true_normal)));
fprintf('Line from %d points, %d of them outliers (%.0f %%)\n', n_in + n_out, n_out, ...
        100 * n_out / (n_in + n_out));
fprintf('                 normal              offset\n');
fprintf('  true line    [%8.5f %8.5f]   %8.5f\n', true_normal, true_offset);
fprintf('  fitted line  [%8.5f %8.5f]   %8.5f\n', model.normal, model.offset);
fprintf('  angle between normals: %.3f degrees\n', angle_error);
fprintf('  noise scale found %.5f (true sigma %.5f), inlier threshold %.5f\n', info.scale, ...
        true_sigma, info.threshold);
fprintf('  %d inliers; precision %.3f, recall %.3f against the truth\n', nnz(inliers), ...
        precision, recall);

% --- Figure: inliers and outliers in two colours, the fitted line drawn and
% the true line dashed; the axes clip both lines to the unit square.
device = png_device();  % headless drawing (examples/png_device.m)
line_ends = @(nrm, off) off * nrm' + [-2; 2] * [-nrm(2), nrm(1)];
fig = figure('visible', 'off', 'position', [0 0 800 600]);
hold on;
plot(points(~inliers, 1), points(~inliers, 2), 'o', 'color', [0.6 0.6 0.6], 'markersize', 3);
plot(points(inliers, 1), points(inliers, 2), 'o', 'color', [0.3 0.6 0.9], ...
     'markerfacecolor', [0.3 0.6 0.9], 'markersize', 3);
fitted = line_ends(model.normal, model.offset);
truth = line_ends(true_normal, true_offset);
plot(fitted(:, 1), fitted(:, 2), '-', 'color', [0.85 0.2 0.1], 'linewidth', 3);
plot(truth(:, 1), truth(:, 2), '--', 'color', [0 0 0], 'linewidth', 1.5);
hold off;
axis equal;
axis([0 1 0 1]);
box on;
xlabel('x');
ylabel('y');
title(sprintf('fitHyperplaneRobust: %d inliers of %d points', nnz(inliers), n_in + n_out));
legend({'outliers', 'inliers', 'fitted line', 'true line'}, 'location', 'northeastoutside');
if ~exist(figure_folder, 'dir')
  mkdir(figure_folder);
end
warning_state = warning('off', 'print:nogs');
print(fig, device, '-r100', fullfile(figure_folder, 'estimate_line.png'));
warning(warning_state);
close(fig);
