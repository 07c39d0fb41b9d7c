function test_estimator_failures()
  % Failures of the data and the options that reach past the automatic
  % scale, as a user meets them: data that hold no model raise
  % <function>:noModel with the reason in the message, unless the status
  % output is asked for, which reports it (and too few points) with a NaN
  % model, no inliers and info saying why, and changes nothing when a model
  % is found; 'Confidence' of 1 or less warns <function>:confidencePercent;
  % 'MaxDistance' is the threshold the inliers are cut at; 'MatchScores'
  % that rank the inliers first find the model with fewer subsets.
  rand('seed', 21);
  randn('seed', 21);
  check_failures();
  check_confidence_warning();
  check_max_distance();
  check_match_scores();
end

function check_failures()
  same = repmat([0.5 0.25], 40, 1);
  t = (1:40)';
  collinear = [t, 2 * t + 1, 3 - t];
  match = @(n) repmat([120 80], n, 1);
  x1 = 1000 * rand(30, 2);
  % {function, arguments, status, the model's NaN fields and their sizes}
  cases = {
    'fitHyperplaneRobust', {same}, 2, {'normal', [2 1]; 'offset', [1 1]; 'coefficients', [3 1]}
    'fitHyperplaneRobust', {[collinear(:, 1:2), collinear(:, 1)]}, 2, ...
        {'normal', [3 1]; 'offset', [1 1]; 'coefficients', [4 1]}
    'fitHyperplaneRobust', {same(1, :)}, 1, ...
        {'normal', [2 1]; 'offset', [1 1]; 'coefficients', [3 1]}
    'fitHyperplaneRobust', {zeros(0, 3)}, 1, ...
        {'normal', [3 1]; 'offset', [1 1]; 'coefficients', [4 1]}
    'fitSubspaceRobust', {collinear, 2}, 2, {'basis', [3 2]; 'normals', [3 1]; 'point', [3 1]}
    'fitSubspaceRobust', {collinear(1:2, :), 2}, 1, ...
        {'basis', [3 2]; 'normals', [3 1]; 'point', [3 1]}
    'estimateHomographyRobust', {match(30), match(30) + 5}, 2, {'', [3 3]}
    'estimateHomographyRobust', {x1(1:3, :), x1(1:3, :)}, 1, {'', [3 3]}
    'estimateFundamentalRobust', {match(30), match(30) - 7}, 2, {'', [3 3]}
    'estimateFundamentalRobust', {x1(1:7, :), x1(1:7, :)}, 1, {'', [3 3]}
  };
  for c = 1:rows(cases)
    [name, args, expected, shapes] = cases{c, :};
    label = sprintf('%s case %d', name, c);
    fn = str2func(name);
    reason = {'', 'tooFewPoints', 'noModel'}{expected + 1};
    err = expect_error([name ':' reason], fn, args, 3);
    [model, inliers, info, status] = fn(args{:});
    assert(isequal(status, expected), '%s: status %g, not %d', label, status, expected);
    n = rows(args{1});
    assert(islogical(inliers) && isequal(size(inliers), [n 1]) && ~any(inliers), ...
           '%s: no inliers', label);
    for f = 1:rows(shapes)
      if isempty(shapes{f, 1})
        value = model;
      else
        value = model.(shapes{f, 1});
      end
      assert(isequal(size(value), shapes{f, 2}) && all(isnan(value(:))), ...
             '%s: the model%s is NaN of size %s', label, shapes{f, 1}, mat2str(shapes{f, 2}));
    end
    assert(islogical(info.modelFound) && ~info.modelFound && info.numInliers == 0, ...
           '%s: info says no model', label);
    % The error's message and info.failure give the same reason.
    assert(~isempty(info.failure) && ~isempty(strfind(err.message, info.failure)), ...
           '%s: failure "%s" against the error "%s"', label, info.failure, err.message);
  end
  err = expect_error('fitHyperplaneRobust:noModel', @fitHyperplaneRobust, {same});
  assert(~isempty(strfind(err.message, 'degenerate')), 'the message says why: %s', err.message);

  % With a model found, status 0 and the same outputs as without it.
  u = rand(150, 1);
  points = [[u, 0.4 * u + 0.3] + 0.003 * randn(150, 2); rand(100, 2)];
  [m3, i3, f3] = fitHyperplaneRobust(points);
  [m4, i4, f4, status] = fitHyperplaneRobust(points);
  assert(status == 0 && f4.modelFound && isempty(f4.failure), 'status 0 for a model found');
  assert(isequal(m3, m4) && isequal(i3, i4) && isequal(f3, f4), ...
         'the status output changes nothing');
  % fitMultipleRobust finds nothing in the same data: no models, no error.
  [lines, labels] = fitMultipleRobust('hyperplane', same);
  assert(isempty(lines) && ~any(labels), 'no structure in one repeated point');
end

function check_confidence_warning()
  u = rand(150, 1);
  points = [[u, 0.4 * u + 0.3] + 0.003 * randn(150, 2); rand(100, 2)];
  x1 = 1000 * rand(40, 2);
  x2 = x1 + randn(40, 2);
  calls = {
    'fitHyperplaneRobust', {points}
    'fitSubspaceRobust', {points, 1}
    'estimateHomographyRobust', {x1, x2}
    'estimateFundamentalRobust', {x1, x2}
    'fitMultipleRobust', {'hyperplane', points}
  };
  % {Confidence, warns}
  % 4.9e-324 %: a probability below the smallest double, still a valid call.
  values = {0.99, true; 1, true; 0.5, true; 4.9e-324, true; 1.5, false; 99, false};
  for c = 1:rows(calls)
    [name, args] = calls{c, :};
    fn = str2func(name);
    id = [name ':confidencePercent'];
    for v = 1:rows(values)
      [value, warns] = values{v, :};
      label = sprintf('%s, Confidence %g', name, value);
      lastwarn('');
      text = evalc('[m, i, f] = fn(args{:}, ''Confidence'', value);');
      [message, given] = lastwarn();
      if ~warns
        assert(isempty(given), '%s: warned %s', label, given);
        continue;
      end
      assert(strcmp(given, id), '%s: warning %s, not %s', label, given, id);
      assert(strncmp(message, [name ': '], numel(name) + 2), '%s: "%s"', label, message);
      assert(~isempty(strfind(message, 'percentage')) && ...
             ~isempty(strfind(message, sprintf('%g', value))) && ...
             ~isempty(strfind(message, sprintf('''Confidence'', %g', 100 * value))), ...
             '%s: the message says what was given and how to write it: "%s"', label, message);
      assert(numel(regexp(text, '^warning: (?!called from)', 'lineanchors')) == 1, ...
             '%s: one warning per call:\n%s', label, text);
      % The value is still read as a percentage, as documented.
      warning('off', id);
      [m2, i2, f2] = fn(args{:}, 'Confidence', value);
      warning('on', id);
      assert(isequal(m, m2) && isequal(i, i2) && isequal(f, f2), '%s: read alike', label);
      warning('error', id);
      expect_error(id, fn, [args, {'Confidence', value}], 3);
      warning('on', id);
    end
  end
end

% A line among outliers and a homography among wrong matches, each with its
% residual as the test computes it.
function scenes = threshold_scenes()
  u = rand(150, 1);
  normal = [-0.4; 1] / norm([-0.4; 1]);
  points = [[u, 0.4 * u + 0.3] + 0.004 * randn(150, 2); rand(150, 2)];
  H = [0.9 0.05 30; -0.04 1.1 -20; 1e-4 2e-4 1];
  x1 = 1000 * rand(200, 2);
  x2 = transfer(H, x1) + randn(200, 2);
  x2(1:80, :) = 1000 * rand(80, 2);
  scenes = struct('name', {'line', 'homography'}, ...
                  'fn', {@fitHyperplaneRobust, @estimateHomographyRobust}, ...
                  'args', {{points}, {x1, x2}}, 'sigma', {0.004, 1});
  scenes(1).residual = @(model) abs(points * model.normal - model.offset);
  scenes(1).truth = @(model) acosd(min(1, abs(model.normal' * normal))) < 1;
  scenes(2).residual = @(model) sampson(model, x1, x2);
  scenes(2).truth = @(model) max(sqrt(sum((transfer(model, x1) - transfer(H, x1)) .^ 2, 2))) < 3;
end

function check_max_distance()
  for s = threshold_scenes()
    previous = 0;
    for sigmas = [2 3 5 8]
      d = sigmas * s.sigma;
      label = sprintf('%s, MaxDistance %g', s.name, d);
      [model, inliers, info] = s.fn(s.args{:}, 'MaxDistance', d);
      assert(info.threshold == d, '%s: threshold %g', label, info.threshold);
      assert(abs(info.scale - d / 3) <= 1e-12 * d, '%s: scale %g', label, info.scale);
      r = s.residual(model);
      clear_cut = abs(r - d) > 1e-9 * d;
      assert(isequal(inliers(clear_cut), r(clear_cut) < d), ...
             '%s: the inliers are the residuals below it', label);
      assert(s.truth(model), '%s: the model is found', label);
      assert(nnz(inliers) >= previous, '%s: %d inliers, fewer than the %d of a tighter one', ...
             label, nnz(inliers), previous);
      previous = nnz(inliers);
    end
    % Beside 'NoiseSigma', the scale is the one given.
    [~, ~, info] = s.fn(s.args{:}, 'MaxDistance', 4 * s.sigma, 'NoiseSigma', 0.7 * s.sigma);
    assert(info.threshold == 4 * s.sigma && abs(info.scale - 0.7 * s.sigma) <= 1e-12 * s.sigma, ...
           '%s: MaxDistance with NoiseSigma', s.name);
  end
end

function check_match_scores()
  % Homographies among 75 % wrong matches, scored as descriptor distances
  % would be (the right matches mostly closer): the fewest subsets of a
  % ladder that find the homography, with the scores and without.
  caps = [3 10 30 100 300 1000];
  H = [0.9 0.05 30; -0.04 1.1 -20; 1e-4 2e-4 1];
  for draw = 1:2
    x1 = 1000 * rand(300, 2);
    x2 = transfer(H, x1) + randn(300, 2);
    wrong = 1:225;
    x2(wrong, :) = 1000 * rand(225, 2);
    distance = 0.6 * rand(300, 1);
    distance(wrong) = 0.1 + 0.9 * rand(225, 1);
    found = @(model) max(sqrt(sum((transfer(model, x1(226:end, :)) - ...
                                    transfer(H, x1(226:end, :))) .^ 2, 2))) < 3;
    fewest = [0 0];   % with scores, without
    for cap = caps
      for withScores = [true false]
        k = 2 - withScores;
        if fewest(k) > 0
          continue;
        end
        opts = {'MaxNumTrials', cap};
        if withScores
          opts = [opts, {'MatchScores', -distance}];
        end
        % Too few subsets may find nothing that stands out (status 2).
        [model, inliers, ~, status] = estimateHomographyRobust(x1, x2, opts{:});
        if status == 0 && found(model) && nnz(inliers(226:end)) >= 0.9 * 75
          fewest(k) = cap;
        end
      end
    end
    assert(fewest(1) > 0 && (fewest(2) == 0 || fewest(1) < fewest(2)), ...
           'draw %d: with scores from %d subsets, without from %d', draw, fewest(1), fewest(2));
  end
  % A row of scores reads as a column; the same call repeats itself.
  [h1, i1, f1] = estimateHomographyRobust(x1, x2, 'MatchScores', -distance);
  [h2, i2, f2] = estimateHomographyRobust(x1, x2, 'MatchScores', -distance');
  assert(isequal(h1, h2) && isequal(i1, i2) && isequal(f1, f2), 'scores as a row');
end

function y = transfer(H, x)
  p = [x ones(rows(x), 1)] * H';
  y = p(:, 1:2) ./ p(:, 3);
end

% The Sampson distance of each match from the homography, in pixels.
function r = sampson(H, x1, x2)
  n = rows(x1);
  r = zeros(n, 1);
  for i = 1:n
    p = [x1(i, :) 1]';
    hp = H * p;
    e = [x2(i, 2) * hp(3) - hp(2); hp(1) - x2(i, 1) * hp(3)];
    J = [x2(i, 2) * H(3, 1) - H(2, 1), x2(i, 2) * H(3, 2) - H(2, 2), 0, hp(3);
         H(1, 1) - x2(i, 1) * H(3, 1), H(1, 2) - x2(i, 1) * H(3, 2), -hp(3), 0];
    r(i) = sqrt(e' * ((J * J') \ e));
  end
end
