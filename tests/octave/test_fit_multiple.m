function test_fit_multiple()
  % fitMultipleRobust as a user calls it: the documented shapes of models,
  % labels and info for each kind, 'MaxModels' and 'MinInliers', the seed,
  % kinds in any letter case; three lines among noise come back as three
  % models with their points' labels, and noise alone holds no structure.
  rand('seed', 21);
  randn('seed', 21);
  [points, truth] = three_lines(200);
  n = rows(points);

  [models, labels, info] = fitMultipleRobust('hyperplane', points);
  check_shapes(models, labels, info, n, {'normal', 'offset', 'coefficients'});
  for j = 1:numel(models)
    assert(isequal(size(models(j).normal), [2 1]) && isscalar(models(j).offset));
    assert(abs(norm(models(j).normal) - 1) < 1e-12);
    assert(isequal(models(j).coefficients, [models(j).normal; -models(j).offset]));
  end
  % Each line is one of the models, and most of its points carry its label.
  for line = 1:3
    votes = accumarray(labels(truth == line) + 1, 1, [numel(models) + 1, 1]);
    [best, label] = max(votes(2:end));
    assert(best >= 0.9 * nnz(truth == line), 'line %d: %d of its points labelled %d', ...
           line, best, label);
  end

  % The seed repeats; kinds and option names in any letter case.
  [m1, l1, i1] = fitMultipleRobust('hyperplane', points, 'Seed', 3);
  [m2, l2, i2] = fitMultipleRobust('HyperPlane', points, 'seed', 3);
  assert(isequal(m1, m2) && isequal(l1, l2) && isequal(i1, i2), 'Seed repeats');

  % At most MaxModels structures, each still a line.
  for cap = 0:2
    [m, l, i] = fitMultipleRobust('hyperplane', points, 'MaxModels', cap);
    check_shapes(m, l, i, n, {'normal', 'offset', 'coefficients'});
    assert(numel(m) == cap, 'MaxModels %d gave %d models', cap, numel(m));
    for j = 1:cap
      assert(mode(truth(l == j)) > 0 && mean(truth(l == j) == mode(truth(l == j))) > 0.9);
    end
  end
  [m, l] = fitMultipleRobust('hyperplane', points, 'MinInliers', 400);
  assert(isempty(m) && ~any(l), 'no line holds 400 points');

  % The other kinds and their model fields.
  [m, l, i] = fitMultipleRobust('subspace', [points, 0.3 * points(:, 1)], 'Dimension', 1, ...
                                'MaxModels', 1);
  check_shapes(m, l, i, n, {'basis', 'normals', 'point'});
  assert(numel(m) == 1 && isequal(size(m.basis), [3 1]) && isequal(size(m.normals), [3 2]) && ...
         isequal(size(m.point), [3 1]));
  assert(norm([m.basis m.normals]' * [m.basis m.normals] - eye(3)) < 1e-12);
  [matches, planes] = two_planes(50);
  [m, l, i] = fitMultipleRobust('homography', matches, 'MaxModels', 2);
  check_shapes(m, l, i, rows(matches), {'H'});
  assert(numel(m) == 2 && all(arrayfun(@(s) isequal(size(s.H), [3 3]) && s.H(3, 3) == 1, m)));
  for plane = 1:2
    assert(mean(l(planes == plane) == mode(l(planes == plane))) > 0.9, 'plane %d', plane);
  end
  [m, l, i] = fitMultipleRobust('fundamental', matches, 'MaxModels', 1);
  check_shapes(m, l, i, rows(matches), {'F'});
  assert(numel(m) == 1 && isequal(size(m.F), [3 3]) && abs(det(m.F)) < 1e-12);

  % Three lines are three structures: the noise left once they are taken is
  % no fourth one.
  assert(numel(models) == 3, 'three lines among noise: %d models', numel(models));
  assert(mean(labels(truth == 0) == 0) >= 0.8, '%d of %d noise points given to a structure', ...
         nnz(labels(truth == 0)), nnz(truth == 0));
  % Noise alone holds no structure (at most one small chance alignment).
  for d = 2:3
    noise = rand(400, d);
    [m, l] = fitMultipleRobust('hyperplane', noise);
    assert(numel(m) <= 1 && nnz(l) <= 60, ...
           'uniform noise in %d-D: %d models holding %d of 400 points', d, numel(m), nnz(l));
  end
end

function check_shapes(models, labels, info, n, fields)
  assert(isstruct(models) && rows(models) == 1 && all(isfield(models, fields)) && ...
         numel(fieldnames(models)) == numel(fields), 'models: 1 x J struct with %s', ...
         strjoin(fields, ', '));
  J = numel(models);
  assert(isa(labels, 'double') && isequal(size(labels), [n 1]), 'labels n x 1');
  assert(all(labels == fix(labels) & labels >= 0 & labels <= J), 'labels in 0 ... J');
  infoFields = {'scale', 'bandwidth', 'threshold', 'score', 'inlierFraction', 'numTrials', ...
                'numRefinements', 'numPolishIterations', 'numInliers'};
  assert(isstruct(info) && isequal(size(info), [1 J]) && all(isfield(info, infoFields)), ...
         'info: 1 x J struct');
  for j = 1:J
    assert(info(j).numInliers == nnz(labels == j), 'structure %d: numInliers', j);
  end
end

% Three lines across the unit square, 150 points each with noise, then
% `noise` uniform points; truth holds each point's line (0 for noise).
function [points, truth] = three_lines(noise)
  t = rand(150, 1);
  a = [t, 0.8 * t + 0.1];
  b = [t, 0.9 - 0.7 * t];
  c = [0.5 + 0 * t, t];
  points = [[a; b; c] + 0.004 * randn(450, 2); rand(noise, 2)];
  truth = [kron((1:3)', ones(150, 1)); zeros(noise, 1)];
end

% Matches of two planes, 150 each under its own homography with a pixel of
% noise, then `wrong` uniform matches; planes holds each match's plane.
function [matches, planes] = two_planes(wrong)
  H = {[0.9 0.05 30; -0.04 1.1 -20; 1e-4 2e-4 1], [1.05 0.03 -40; -0.02 0.95 25; -2e-4 1e-4 1]};
  matches = zeros(0, 4);
  for k = 1:2
    x1 = 1000 * rand(150, 2);
    p = [x1 ones(150, 1)] * H{k}';
    matches = [matches; x1 + randn(150, 2), p(:, 1:2) ./ p(:, 3) + randn(150, 2)];
  end
  matches = [matches; 1000 * rand(wrong, 4)];
  planes = [ones(150, 1); 2 * ones(150, 1); zeros(wrong, 1)];
end
