% Worked example: four lines and uniform outliers; fitMultipleRobust finds
% the lines one after another, each among the points no earlier line took.
% Writes the figure multiple_lines.png to figure_folder (a temporary folder
% when it is not set).

if ~exist('figure_folder', 'var')
  figure_folder = fullfile(tempdir(), 'robustfit_figures');
end

rand('state', 5);
randn('state', 5);

% --- The data: four segments in the unit square, 120 points each with
% noise sigma 0.005 across the line, and 250 uniform outliers (34 %).
% Segment j runs from starts(j, :) to stops(j, :).
starts = [0.05 0.05; 0.05 0.95; 0.70 0.05; 0.05 0.75];
stops  = [0.95 0.65; 0.60 0.35; 0.85 0.95; 0.55 0.95];
per_line = 120;
n_out = 250;
line_count = size(starts, 1);
points = zeros(0, 2);
true_labels = zeros(0, 1);
true_normals = zeros(2, line_count);
true_offsets = zeros(1, line_count);
for j = 1:line_count
  direction = (stops(j, :) - starts(j, :)) / norm(stops(j, :) - starts(j, :));
  normal = [-direction(2); direction(1)];
  [~, r] = max(abs(normal));
  normal = normal * sign(normal(r));          % largest entry positive, as the fit returns it
  true_normals(:, j) = normal;
  true_offsets(j) = starts(j, :) * normal;
  t = rand(per_line, 1);
  points = [points; starts(j, :) + t * (stops(j, :) - starts(j, :)) + ...
            0.005 * randn(per_line, 1) * normal'];
  true_labels = [true_labels; j * ones(per_line, 1)];
end
points = [points; rand(n_out, 2)];
true_labels = [true_labels; zeros(n_out, 1)];

% --- The fit.
[lines, labels, info] = fitMultipleRobust('hyperplane', points);

% --- Report: each line found beside the true line nearest to it.
fprintf('%d lines found among %d points (%d true lines of %d points, %d outliers)\n', ...
        numel(lines), size(points, 1), line_count, per_line, n_out);
fprintf('  line  normal                offset   inliers  true line  angle (deg)  offset error\n');
matched = zeros(1, numel(lines));
for j = 1:numel(lines)
  [cosine, matched(j)] = max(abs(lines(j).normal' * true_normals));
  fprintf('  %-4d  [%8.5f %8.5f]  %8.5f  %7d  %9d  %11.3f  %12.5f\n', j, lines(j).normal, ...
          lines(j).offset, nnz(labels == j), matched(j), acosd(min(1, cosine)), ...
          abs(lines(j).offset - true_offsets(matched(j))));
end
fprintf('  outliers: %d labelled 0, %d of them true outliers\n', nnz(labels == 0), ...
        nnz(labels == 0 & true_labels == 0));

% --- Figure: points coloured by label, outliers grey, each found line drawn.
device = png_device();  % headless drawing (examples/png_device.m)
palette = [0.00 0.45 0.74; 0.85 0.33 0.10; 0.47 0.67 0.19; 0.49 0.18 0.56; ...
           0.93 0.69 0.13; 0.30 0.75 0.93];
line_ends = @(nrm, off) off * nrm' + [-2; 2] * [-nrm(2), nrm(1)];
fig = figure('visible', 'off', 'position', [0 0 800 600]);
hold on;
handles = [];
names = {};
if any(labels == 0)
  handles(end + 1) = plot(points(labels == 0, 1), points(labels == 0, 2), 'o', ...
                          'color', [0.65 0.65 0.65], 'markersize', 3);
  names{end + 1} = sprintf('outliers: %d points', nnz(labels == 0));
end
for j = 1:numel(lines)
  colour = palette(mod(j - 1, size(palette, 1)) + 1, :);
  handles(end + 1) = plot(points(labels == j, 1), points(labels == j, 2), 'o', ...
                          'color', colour, 'markerfacecolor', colour, 'markersize', 3);
  names{end + 1} = sprintf('line %d: %d points', j, nnz(labels == j));
end
for j = 1:numel(lines)
  colour = 0.6 * palette(mod(j - 1, size(palette, 1)) + 1, :);
  ends = line_ends(lines(j).normal, lines(j).offset);
  plot(ends(:, 1), ends(:, 2), '-', 'color', colour, 'linewidth', 1.5);
end
hold off;
axis equal;
axis([0 1 0 1]);
box on;
xlabel('x');
ylabel('y');
title(sprintf('fitMultipleRobust(''hyperplane'', ...): %d lines', numel(lines)));
legend(handles, names, 'location', 'northeastoutside');
if ~exist(figure_folder, 'dir')
  mkdir(figure_folder);
end
warning_state = warning('off', 'print:nogs');
print(fig, device, '-r100', fullfile(figure_folder, 'multiple_lines.png'));
warning(warning_state);
close(fig);
