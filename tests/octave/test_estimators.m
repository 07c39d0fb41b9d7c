function test_estimators()
  % The estimator functions called as a user calls them, on small seeded
  % scenes with a known model among outliers (a line, a plane, a 2-D subspace
  % in 5-D, a homography, a fundamental matrix): each recovers its model and
  % inliers, returns the documented shapes, types and info fields, repeats
  % itself for a seed, and takes its options in any letter case; explicit
  % defaults, 'Verbose' and the seed's default change nothing, 'NoiseSigma'
  % fixes the scale, and the other kernels, 'Refine', true and 'Polish',
  % false still find the model.
  rand('seed', 11);
  randn('seed', 11);
  scenes = {line_scene(), plane_scene(), subspace_scene(), homography_scene(), ...
            fundamental_scene()};
  for s = 1:numel(scenes)
    check_scene(scenes{s});
  end

  % Other numeric classes are read as doubles.
  c = scenes{1};
  [model, inliers] = fitHyperplaneRobust(single(c.args{1}));
  check_recovered(c, model, inliers, 1);
  [model, inliers] = fitSubspaceRobust(scenes{3}.args{1}, int32(2));
  check_recovered(scenes{3}, model, inliers, 1);
end

function check_scene(c)
  n = numel(c.truth);
  [model, inliers, info] = c.fn(c.args{:});
  check_recovered(c, model, inliers, 1);
  check_shapes(c, model, inliers, info);
  assert(info.scale > c.sigma / 1.5 && info.scale < 1.5 * c.sigma, ...
         '%s: scale %g for noise %g', c.name, info.scale, c.sigma);

  % The same seed gives the same answer; default options given explicitly,
  % option names in other letter cases and a running commentary change
  % nothing.
  [m1, i1, f1] = c.fn(c.args{:}, 'Seed', 7);
  [m2, i2, f2] = c.fn(c.args{:}, 'Seed', 7);
  assert(isequal(m1, m2) && isequal(i1, i2) && isequal(f1, f2), '%s: Seed repeats', c.name);
  check_recovered(c, m1, i1, 1);
  [m3, i3, f3] = c.fn(c.args{:}, 'Seed', 0, 'NoiseSigma', 0, 'Bandwidth', 0, ...
                      'MaxDistance', [], 'MatchScores', [], ...
                      'Kernel', 'Epanechnikov', 'MaxNumTrials', 1000, 'Confidence', 99, ...
                      'Refine', false, 'Polish', true, 'Verbose', false);
  assert(isequal(m3, model) && isequal(i3, inliers) && isequal(f3, info), ...
         '%s: explicit defaults', c.name);
  [m4, i4] = c.fn(c.args{:}, 'seed', 0, 'KERNEL', 'epanechnikov', 'refine', 0);
  assert(isequal(m4, model) && isequal(i4, inliers), '%s: option names in any case', c.name);
  quiet = evalc('[m5, i5] = c.fn(c.args{:});');
  assert(isempty(quiet), '%s: prints nothing unless asked', c.name);
  talk = evalc('[m5, i5, f5] = c.fn(c.args{:}, ''Verbose'', true);');
  assert(~isempty(talk) && any(talk == sprintf('\n')), '%s: Verbose prints progress', c.name);
  assert(isequal(m5, model) && isequal(i5, inliers) && isequal(f5, info), ...
         '%s: Verbose changes nothing', c.name);

  % A given noise scale is the one used; the kernel bandwidth follows it.
  [m6, i6, f6] = c.fn(c.args{:}, 'NoiseSigma', 1.3 * c.sigma);
  assert(abs(f6.scale - 1.3 * c.sigma) <= 1e-12 * c.sigma, '%s: NoiseSigma kept', c.name);
  assert(abs(f6.bandwidth - 3.9 * c.sigma) <= 1e-12 * c.sigma, '%s: bandwidth from NoiseSigma', ...
         c.name);
  check_recovered(c, m6, i6, 1);
  [~, ~, f7] = c.fn(c.args{:}, 'Bandwidth', 4 * c.sigma);
  assert(abs(f7.bandwidth - 4 * c.sigma) <= 1e-12 * c.sigma, '%s: Bandwidth kept', c.name);

  % Other routes through the pipeline find the same structure.
  routes = {{'Kernel', 'Gaussian'}, {'Kernel', 'tukey'}, {'Refine', true}, ...
            {'Polish', false}, {'Refine', 1, 'Polish', 0}};
  for r = 1:numel(routes)
    [m, i, f] = c.fn(c.args{:}, routes{r}{:});
    polished = ~any(strcmpi(routes{r}, 'Polish'));
    check_recovered(c, m, i, 1 + 2 * ~polished);
    check_shapes(c, m, i, f);
    if ~polished
      assert(f.numPolishIterations == 0, '%s: no polish', c.name);
    end
    refined = any(strcmpi(routes{r}, 'Refine'));
    assert((f.numRefinements > 0) == refined, '%s: refinements only when asked', c.name);
  end
  [~, ~, f] = c.fn(c.args{:}, 'MaxNumTrials', 5);
  assert(f.numTrials >= 1 && f.numTrials <= 5, '%s: MaxNumTrials caps the subsets', c.name);
  [~, ~, fLow] = c.fn(c.args{:}, 'Confidence', 50);
  assert(fLow.numTrials <= info.numTrials, '%s: a lower confidence draws no more', c.name);
end

function check_shapes(c, model, inliers, info)
  n = numel(c.truth);
  assert(islogical(inliers) && isequal(size(inliers), [n 1]), '%s: inliers n x 1 logical', c.name);
  fields = {'scale', 'bandwidth', 'threshold', 'score', 'inlierFraction', 'numTrials', ...
            'numRefinements', 'numPolishIterations', 'numInliers'};
  assert(isstruct(info) && isscalar(info) && all(isfield(info, fields)), '%s: info fields', c.name);
  for k = 1:numel(fields)
    v = info.(fields{k});
    assert(isa(v, 'double') && isscalar(v) && isreal(v) && isfinite(v), '%s: info.%s', ...
           c.name, fields{k});
  end
  assert(ischar(info.test) && isa(info.testValue, 'double') && isscalar(info.testValue), ...
         '%s: info.test and info.testValue', c.name);
  assert(islogical(info.modelFound) && isscalar(info.modelFound) && info.modelFound, ...
         '%s: info.modelFound', c.name);
  assert(ischar(info.failure) && isempty(info.failure), '%s: info.failure', c.name);
  assert(info.numInliers == nnz(inliers), '%s: numInliers counts the mask', c.name);
  assert(info.numTrials >= 1 && info.threshold > 0 && info.bandwidth > 0, '%s: info', c.name);
  d = columns(c.args{1});
  switch c.kind
    case 'hyperplane'
      assert(isstruct(model) && isequal(sort(fieldnames(model)), ...
                                        {'coefficients'; 'normal'; 'offset'}));
      assert(isequal(size(model.normal), [d 1]) && isscalar(model.offset));
      assert(isequal(model.coefficients, [model.normal; -model.offset]), ...
             '%s: coefficients [a; b; c; d] of a x + b y + c z + d = 0', c.name);
      assert(abs(norm(model.normal) - 1) < 1e-12, '%s: unit normal', c.name);
      assert(canonical(model.normal), '%s: largest entry of the normal positive', c.name);
      % The mask is the points within the threshold of the model returned.
      r = abs(c.args{1} * model.normal - model.offset);
      check_mask(c, r, inliers, info.threshold);
    case 'subspace'
      dim = c.args{2};
      assert(isstruct(model) && isequal(sort(fieldnames(model)), {'basis'; 'normals'; 'point'}));
      assert(isequal(size(model.basis), [d dim]) && isequal(size(model.normals), [d d - dim]));
      assert(isequal(size(model.point), [d 1]));
      Q = [model.basis model.normals];
      assert(norm(Q' * Q - eye(d)) < 1e-12, '%s: orthonormal basis and normals', c.name);
      assert(all(arrayfun(@(j) canonical(Q(:, j)), 1:d)), '%s: columns canonical', c.name);
      r = sqrt(sum(((c.args{1} - model.point') * model.normals) .^ 2, 2));
      check_mask(c, r, inliers, info.threshold);
    case 'homography'
      assert(isa(model, 'double') && isequal(size(model), [3 3]) && model(3, 3) == 1);
    case 'fundamental'
      assert(isa(model, 'double') && isequal(size(model), [3 3]));
      assert(abs(norm(model, 'fro') - 1) < 1e-12 && abs(det(model)) < 1e-12, ...
             '%s: unit norm, rank 2', c.name);
      assert(canonical(model(:)), '%s: largest entry positive', c.name);
  end
end

function check_mask(c, r, inliers, threshold)
  clear_cut = abs(r - threshold) > 1e-9 * threshold;
  assert(isequal(inliers(clear_cut), r(clear_cut) < threshold), ...
         '%s: the mask is the returned model''s residuals below the threshold', c.name);
end

function ok = canonical(v)
  [~, k] = max(abs(v));
  ok = v(k) > 0;
end

% The model is within a tolerance well above its noise of the truth (times
% slack for a model no least squares polished), and the mask agrees with the
% truth for 90 % of the inliers found and of the true ones.
function check_recovered(c, model, inliers, slack)
  switch c.kind
    case 'hyperplane'
      s = sign(model.normal' * c.normal);
      angle = acosd(min(1, abs(model.normal' * c.normal)));
      assert(angle < slack, '%s: normal %.3f degrees off', c.name, angle);
      assert(abs(s * model.offset - c.offset) < 2 * slack * c.sigma, '%s: offset', c.name);
    case 'subspace'
      angle = asind(min(1, norm(model.basis' * c.normals)));
      assert(angle < slack, '%s: subspace %.3f degrees off', c.name, angle);
      assert(norm(c.normals' * (model.point - c.point)) < 2 * slack * c.sigma, '%s: point', c.name);
    case 'homography'
      [gx, gy] = meshgrid(0:250:1000);
      g = [gx(:) gy(:)];
      err = max(sqrt(sum((transfer(model, g) - transfer(c.H, g)) .^ 2, 2)));
      assert(err < 2 * slack, '%s: transfer error %.3f pixels', c.name, err);
    case 'fundamental'
      p = [c.clean1 ones(rows(c.clean1), 1)];
      q = [c.clean2 ones(rows(c.clean2), 1)];
      Fp = p * model';
      Ftq = q * model;
      e = sum(q .* Fp, 2) ./ sqrt(sum(Fp(:, 1:2) .^ 2, 2) + sum(Ftq(:, 1:2) .^ 2, 2));
      err = sqrt(mean(e .^ 2));
      assert(err < 0.6 * slack, '%s: epipolar distance %.3f pixels', c.name, err);
  end
  precision = nnz(inliers & c.truth) / max(1, nnz(inliers));
  recall = nnz(inliers & c.truth) / nnz(c.truth);
  assert(precision > 0.9 && recall > 0.9, '%s: precision %.3f, recall %.3f', c.name, ...
         precision, recall);
end

function y = transfer(H, x)
  p = [x ones(rows(x), 1)] * H';
  y = p(:, 1:2) ./ p(:, 3);
end

% Points near the hyperplane normal' * x = offset (uniform points of the unit
% cube moved onto it, then noise), after uniform outliers.
function c = hyperplane_scene(name, normal, offset, inliers, outliers, sigma)
  d = numel(normal);
  x = rand(inliers, d);
  x = x - (x * normal - offset) * normal' + sigma * randn(inliers, d);
  c = struct('name', name, 'kind', 'hyperplane', 'fn', @fitHyperplaneRobust, ...
             'normal', normal, 'offset', offset, 'sigma', sigma);
  c.args = {[rand(outliers, d); x]};
  c.truth = [false(outliers, 1); true(inliers, 1)];
end

function c = line_scene()
  c = hyperplane_scene('line, 60 % outliers', [cos(0.6); sin(0.6)], 0.6, 120, 180, 0.005);
end

function c = plane_scene()
  c = hyperplane_scene('plane, 50 % outliers', [1; 2; 2] / 3, 0.883, 150, 150, 0.005);
end

function c = subspace_scene()
  [Q, ~] = qr(randn(5));
  point = 0.3 + 0.4 * rand(5, 1);
  u = rand(150, 2) - 0.5;
  x = point' + u * Q(:, 1:2)' + 0.01 * randn(150, 5);
  c = struct('name', '2-D subspace in 5-D, 50 % outliers', 'kind', 'subspace', ...
             'fn', @fitSubspaceRobust, 'normals', Q(:, 3:5), 'point', point, 'sigma', 0.01);
  c.args = {[rand(150, 5); x], 2};
  c.truth = [false(150, 1); true(150, 1)];
end

function c = homography_scene()
  H = [0.9 0.05 30; -0.04 1.1 -20; 1e-4 2e-4 1];
  x1 = 1000 * rand(300, 2);
  x2 = transfer(H, x1) + randn(300, 2);
  x1 = x1 + randn(300, 2);
  x2(1:150, :) = 1000 * rand(150, 2);
  c = struct('name', 'homography, 50 % wrong matches', 'kind', 'homography', ...
             'fn', @estimateHomographyRobust, 'H', H, 'sigma', 1);
  c.args = {x1, x2};
  c.truth = [false(150, 1); true(150, 1)];
end

function c = fundamental_scene()
  X = [4 * rand(300, 2) - 2, 6 + 4 * rand(300, 1)];
  K = [800 0 500; 0 800 500; 0 0 1];
  R = [cosd(5) 0 sind(5); 0 1 0; -sind(5) 0 cosd(5)];
  t = [-0.6; 0; 0];
  p1 = X * K';
  p2 = (X * R' + t') * K';
  clean1 = p1(:, 1:2) ./ p1(:, 3);
  clean2 = p2(:, 1:2) ./ p2(:, 3);
  x1 = clean1 + randn(300, 2);
  x2 = clean2 + randn(300, 2);
  x2(1:120, :) = 1000 * rand(120, 2);
  c = struct('name', 'fundamental matrix, 40 % wrong matches', 'kind', 'fundamental', ...
             'fn', @estimateFundamentalRobust, 'sigma', 1);
  c.clean1 = clean1(121:end, :);
  c.clean2 = clean2(121:end, :);
  c.args = {x1, x2};
  c.truth = [false(120, 1); true(180, 1)];
end
