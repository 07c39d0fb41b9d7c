% Worked example: three planes of a scene (a floor and two walls meeting in
% a corner) seen by two cameras, from matches with 0.5 px noise among
% wrong ones; fitMultipleRobust finds one homography per plane, with no
% threshold and no count given. Writes the figure three_planes.png to
% figure_folder (a temporary folder when it is not set).

if ~exist('figure_folder', 'var')
  figure_folder = fullfile(tempdir(), 'robustfit_figures');
end

rand('state', 5);
randn('state', 5);

% --- The scene: the floor Z = 0 and the walls X = 0 and Y = 0 (world Z up),
% each a 3 x 3 patch, seen by two 640 x 480 cameras looking at the corner.
K = [700 0 320; 0 700 240; 0 0 1];
image_size = [640 480];
counts = [90 70 60];                          % matches on floor, wall 1, wall 2
wrong_count = 140;
pixel_sigma = 0.5;
% Each camera at C looks at the corner; the rows of its rotation R are its
% x (right), y (down) and z (forward) axes.
target = [0.9; 0.9; 0.7];
centres = [5.5 4.0 3.0; 4.0 5.8 2.6]';
cameras = cell(1, 2);
for c = 1:2
  C = centres(:, c);
  forward = (target - C) / norm(target - C);
  right = cross(forward, [0; 0; 1]);
  right = right / norm(right);
  R = [right'; cross(forward, right)'; forward'];
  cameras{c} = K * [R, -R * C];
end
[P1, P2] = cameras{:};
to_pixels = @(p) p(:, 1:2) ./ p(:, 3);
points = [];
true_labels = [];
for plane = 1:3
  u = 0.2 + 2.8 * rand(counts(plane), 2);
  switch plane
    case 1, X = [u, zeros(counts(plane), 1)];                      % floor
    case 2, X = [zeros(counts(plane), 1), u];                      % wall X = 0
    case 3, X = [u(:, 1), zeros(counts(plane), 1), u(:, 2)];       % wall Y = 0
  end
  points = [points; X];
  true_labels = [true_labels; plane * ones(counts(plane), 1)];
end
x1 = to_pixels([points, ones(rows(points), 1)] * P1') + pixel_sigma * randn(rows(points), 2);
x2 = to_pixels([points, ones(rows(points), 1)] * P2') + pixel_sigma * randn(rows(points), 2);
% Only the points both cameras see.
seen = all(x1 >= 0 & x1 <= image_size & x2 >= 0 & x2 <= image_size, 2);
x1 = x1(seen, :);
x2 = x2(seen, :);
true_labels = true_labels(seen);
counts = accumarray(true_labels, 1, [3 1])';
x1 = [x1; rand(wrong_count, 2) .* image_size];
x2 = [x2; rand(wrong_count, 2) .* image_size];
true_labels = [true_labels; zeros(wrong_count, 1)];
n = rows(x1);

% --- The fit: structures one after another, each at its own scale.
[models, labels, info] = fitMultipleRobust('homography', [x1 x2]);

% --- Report: each found structure against the plane most of its matches
% lie on.
fprintf('%d planes found among %d matches (true planes of %d, %d and %d matches, %d wrong)\n', ...
        numel(models), n, counts, wrong_count);
fprintf('  structure  matches  noise scale [px]  plane  share on it\n');
for k = 1:numel(models)
  on = true_labels(labels == k);
  plane = mode(on);
  fprintf('  %-9d  %7d  %16.3f  %5d  %11.3f\n', k, numel(on), info(k).scale, plane, ...
          mean(on == plane));
end
fprintf('  outliers: %d labelled 0, %d of them wrong matches\n', nnz(labels == 0), ...
        nnz(labels == 0 & true_labels == 0));

% --- Figure: the two views side by side, each match's points in its
% structure's colour (outliers grey).
device = png_device();  % headless drawing (examples/png_device.m)
colours = [0.85 0.33 0.10; 0.00 0.45 0.74; 0.47 0.67 0.19; 0.49 0.18 0.56; 0.93 0.69 0.13];
fig = figure('visible', 'off', 'position', [0 0 900 420]);
views = {x1, x2};
for v = 1:2
  subplot(1, 2, v);
  hold on;
  x = views{v};
  handles = plot(x(labels == 0, 1), x(labels == 0, 2), '.', 'color', [0.7 0.7 0.7], ...
                 'markersize', 6);
  names = {'outliers'};
  for k = 1:numel(models)
    handles(end + 1) = plot(x(labels == k, 1), x(labels == k, 2), '.', 'markersize', 10, ...
                            'color', colours(mod(k - 1, rows(colours)) + 1, :));
    names{end + 1} = sprintf('plane %d (%d matches)', k, nnz(labels == k));
  end
  hold off;
  axis equal;
  axis([0, image_size(1), 0, image_size(2)]);
  set(gca, 'ydir', 'reverse');
  box on;
  title(sprintf('view %d', v));
  xlabel('x (pixels)');
end
legend(handles, names, 'location', 'southoutside');
if ~exist(figure_folder, 'dir')
  mkdir(figure_folder);
end
file = fullfile(figure_folder, 'three_planes.png');
warning_state = warning('off', 'print:nogs');
print(fig, device, '-r100', file);
warning(warning_state);
close(fig);
% 16 shades per channel keep the antialiased dots smooth in a third of the bytes.
imwrite(uint8(17 * round(double(imread(file)) / 17)), file);
