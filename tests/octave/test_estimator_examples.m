function test_estimator_examples()
  % The estimator examples run end to end, write their figures to the folder
  % they are given (never to docs/) and recover the models they hold as truth.
  figure_folder = tempname();
  cleanup = onCleanup(@() remove_folder(figure_folder));
  had_docs = exist('docs', 'dir');

  evalc('estimate_line_example');
  expect_png(fullfile(figure_folder, 'estimate_line.png'));
  assert(angle_error < 0.5, 'line normal recovered');
  assert(abs(model.offset - true_offset) < 0.005, 'line offset recovered');
  assert(abs(info.scale / true_sigma - 1) < 0.25, 'noise scale found near the true sigma');
  assert(precision > 0.85 && recall > 0.95, 'line inliers match the truth');

  evalc('multiple_lines_example');
  expect_png(fullfile(figure_folder, 'multiple_lines.png'));
  assert(numel(lines) == line_count, 'one line found per true line, no more (found %d of %d)', ...
         numel(lines), line_count);
  for t = 1:line_count
    found = find(matched == t);
    assert(numel(found) == 1, 'true line %d found once', t);
    angle = acosd(min(1, abs(lines(found).normal' * true_normals(:, t))));
    assert(angle < 0.5 && abs(lines(found).offset - true_offsets(t)) < 0.005, ...
           'true line %d recovered', t);
    assert(mean(labels(true_labels == t) == found) > 0.9, 'true line %d''s points labelled', t);
  end
  assert(mean(labels(true_labels == 0) == 0) > 0.8, 'outliers left unlabelled');

  evalc('homography_example');
  expect_png(fullfile(figure_folder, 'homography.png'));
  assert(mean(transfer) < 1 && max(transfer) < 3, 'homography recovered');
  assert(precision > 0.95 && recall > 0.95, 'inlier matches match the truth');

  evalc('three_planes_example');
  expect_png(fullfile(figure_folder, 'three_planes.png'));
  assert(numel(models) == 3, 'one homography per plane, no more (found %d)', numel(models));
  planes = zeros(1, 3);
  for k = 1:3
    on = true_labels(labels == k);
    planes(k) = mode(on);
    assert(mean(on == planes(k)) > 0.95, 'structure %d lies on one plane', k);
    assert(nnz(labels == k) >= 0.9 * counts(planes(k)), 'structure %d holds its plane', k);
  end
  assert(isequal(sort(planes), 1:3), 'every plane found once');
  assert(mean(labels(true_labels == 0) == 0) > 0.9, 'wrong matches left unlabelled');

  assert(exist('docs', 'dir') == had_docs, 'no docs/ folder written');
end

function expect_png(file)
  fid = fopen(file, 'r');
  assert(fid >= 0, '%s written', file);
  signature = fread(fid, 8, 'uint8')';
  fseek(fid, 0, 'eof');
  bytes = ftell(fid);
  fclose(fid);
  assert(isequal(signature, [137 80 78 71 13 10 26 10]) && bytes > 1000, ...
         '%s is a PNG image', file);
end

function remove_folder(folder)
  if exist(folder, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(folder, 's');
  end
end
