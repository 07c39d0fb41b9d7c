% Worked example: the homography between two synthetic views of a planar
% scene (a poster), from matches with 1 px noise of which half are wrong, in
% one call of estimateHomographyRobust. Writes the figure homography.png to
% figure_folder (a temporary folder when it is not set).

if ~exist('figure_folder', 'var')
  figure_folder = fullfile(tempdir(), 'robustfit_figures');
end

rand('state', 2);
randn('state', 2);

% --- The scene: a 2.4 x 1.8 poster in the plane Z = 0 (world y points down,
% as image rows do), seen by two 640 x 480 cameras with the same intrinsics.
K = [800 0 320; 0 800 240; 0 0 1];
image_size = [640 480];
poster = [-1.2 -0.9; 1.2 -0.9; 1.2 0.9; -1.2 0.9];       % its corners (x, y)
% Camera 1 at (0, 0, -4) faces the poster squarely; camera 2 at C2 looks at
% its centre from the side. The rows of a rotation R are the camera's x
% (right), y (down) and z (forward) axes: X_camera = R * (X - C).
C1 = [0; 0; -4];
R1 = eye(3);
C2 = [1.6; -0.5; -3.8];
forward = -C2 / norm(C2);
right = cross([0; 1; 0], forward);
right = right / norm(right);
R2 = [right'; cross(forward, right)'; forward'];
% The image of the plane point (x, y, 0) is K * [r1 r2 t] * [x; y; 1].
plane_to_image1 = K * [R1(:, 1:2), -R1 * C1];
plane_to_image2 = K * [R2(:, 1:2), -R2 * C2];
true_H = plane_to_image2 / plane_to_image1;
true_H = true_H / true_H(3, 3);
to_pixels = @(p) p(:, 1:2) ./ p(:, 3);

% --- The matches: 160 poster points seen in both views with 1 px noise in
% each; 80 of them (chosen at random) matched to a random pixel of view 2.
n = 160;
pixel_sigma = 1;
scene = [2.4 * rand(n, 1) - 1.2, 1.8 * rand(n, 1) - 0.9, ones(n, 1)];
x1_exact = to_pixels(scene * plane_to_image1');
x2_exact = to_pixels(scene * plane_to_image2');
x1 = x1_exact + pixel_sigma * randn(n, 2);
x2 = x2_exact + pixel_sigma * randn(n, 2);
is_true_inlier = true(n, 1);
shuffled = randperm(n);
is_true_inlier(shuffled(1:n / 2)) = false;
x2(~is_true_inlier, :) = rand(nnz(~is_true_inlier), 2) .* image_size;

% --- The fit.
[H, inliers, info] = estimateHomographyRobust(x1, x2);

% --- Report. The transfer error is the distance, in view 2, between where
% H and the true homography map the noise-free points of view 1.
mapped = to_pixels([x1_exact, ones(n, 1)] * H');
transfer = sqrt(sum((mapped - x2_exact).^2, 2));
precision = nnz(inliers & is_true_inlier) / nnz(inliers);
recall = nnz(inliers & is_true_inlier) / nnz(is_true_inlier);
fprintf('Homography from %d matches, %d of them wrong, pixel noise sigma %g\n', n, ...
        nnz(~is_true_inlier), pixel_sigma);
fprintf('  true H                             estimated H\n');
for r = 1:3
  fprintf('  %10.4g %10.4g %10.4g    %10.4g %10.4g %10.4g\n', true_H(r, :), H(r, :));
end
fprintf('  transfer error of the poster points: mean %.3f px, largest %.3f px\n', ...
        mean(transfer), max(transfer));
fprintf('  noise scale found %.3f px, inlier threshold %.3f px (Sampson distance)\n', ...
        info.scale, info.threshold);
fprintf('  %d inliers; precision %.3f, recall %.3f against the truth\n', nnz(inliers), ...
        precision, recall);

% --- Figure: view 1 above view 2; inlier matches in one
% colour, outliers in another, the poster's outline in view 1 and its image
% under the estimated H in view 2.
device = png_device();  % headless drawing (examples/png_device.m)
shift = [0, image_size(2) + 80];            % view 2 is drawn below view 1
frame = [0 0; image_size(1) 0; image_size; 0 image_size(2); 0 0];
outline1 = to_pixels([poster, ones(4, 1)] * plane_to_image1');
outline2 = to_pixels([outline1, ones(4, 1)] * H') + shift;
closed = [1 2 3 4 1];
% Each match is a segment from x1 to x2 + shift; NaN rows break the segments.
segments = @(mask) reshape([x1(mask, :), x2(mask, :) + shift, nan(nnz(mask), 2)]', 2, [])';
wrong = segments(~inliers);
right = segments(inliers);
fig = figure('visible', 'off', 'position', [0 0 600 860]);
hold on;
h_right = plot(right(:, 1), right(:, 2), '-', 'color', [0.1 0.6 0.2], 'linewidth', 0.75);
h_wrong = plot(wrong(:, 1), wrong(:, 2), '-', 'color', [0.95 0.45 0.45], 'linewidth', 0.5);
plot([x1(:, 1); x2(:, 1) + shift(1)], [x1(:, 2); x2(:, 2) + shift(2)], '.', ...
     'color', [0.2 0.2 0.2], 'markersize', 4);
plot(frame(:, 1), frame(:, 2), '-', 'color', [0 0 0]);
plot(frame(:, 1) + shift(1), frame(:, 2) + shift(2), '-', 'color', [0 0 0]);
h_outline = plot(outline1(closed, 1), outline1(closed, 2), '-', 'color', [0 0.3 0.9], ...
                 'linewidth', 2);
plot(outline2(closed, 1), outline2(closed, 2), '-', 'color', [0 0.3 0.9], 'linewidth', 2);
text(10, -15, 'view 1');
text(10 + shift(1), shift(2) - 15, 'view 2');
hold off;
axis equal;
axis([-20, image_size(1) + 20, -40, shift(2) + image_size(2) + 20]);
set(gca, 'ydir', 'reverse');
xlabel('x (pixels)');
ylabel(sprintf('y (pixels; view 2 from %d)', shift(2)));
title(sprintf('estimateHomographyRobust: %d of %d matches kept', nnz(inliers), n));
legend([h_right, h_wrong, h_outline], ...
       {'inlier matches', 'outlier matches', 'poster (view 2: mapped by H)'}, ...
       'location', 'southoutside');
if ~exist(figure_folder, 'dir')
  mkdir(figure_folder);
end
file = fullfile(figure_folder, 'homography.png');
warning_state = warning('off', 'print:nogs');
print(fig, device, '-r100', file);
warning(warning_state);
close(fig);
% 16 shades per channel keep the antialiased lines smooth in a third of the bytes.
imwrite(uint8(17 * round(double(imread(file)) / 17)), file);
