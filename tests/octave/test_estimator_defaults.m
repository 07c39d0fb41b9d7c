function test_estimator_defaults()
  % robustEstimate_mex('defaults') gives the options' defaults, which the
  % estimator functions read, as the gateway applies them to absent options:
  % given explicitly they change no fit (MaxDistance and MatchScores, [] for
  % none, are left out as the functions leave them out). The scenes: a line
  % among six times as many outliers (the subsets it draws depend on the
  % Confidence), clutter (it draws subsets up to MaxNumTrials) and two lines
  % for 'multiple'.
  rand('seed', 5);
  randn('seed', 5);
  t = rand(40, 1);
  line = [[t, 0.5 * t + 0.2] + 0.003 * randn(40, 2); rand(240, 2)];
  lines = [line; [t, 0.9 - 0.7 * t] + 0.003 * randn(40, 2)];
  clutter = rand(200, 2);

  d = robustEstimate_mex('defaults');
  assert(isstruct(d) && isscalar(d), 'defaults: a 1x1 struct');
  assert(isempty(d.MaxDistance) && isempty(d.MatchScores), 'defaults: MaxDistance, MatchScores');
  given = rmfield(d, {'MaxDistance', 'MatchScores'});
  for points = {line, clutter}
    x = points{1};
    [m0, i0, f0] = robustEstimate_mex('hyperplane', x, [], struct('ReturnFailures', true));
    [m1, i1, f1] = robustEstimate_mex('hyperplane', x, [], setfield(given, 'ReturnFailures', true));
    assert(isequaln(m0, m1) && isequal(i0, i1) && isequaln(f0, f1), ...
           'defaults given change the fit of %d points', rows(x));
  end
  [m0, l0, f0] = robustEstimate_mex('multiple', lines, 'hyperplane', struct());
  [m1, l1, f1] = robustEstimate_mex('multiple', lines, 'hyperplane', given);
  assert(numel(m0) == 2, 'two lines: %d structures', numel(m0));
  assert(isequal(m0, m1) && isequal(l0, l1) && isequal(f0, f1), ...
         'defaults given change the lines found');

  % The query takes no other input and gives one output.
  expect_error('robustEstimate_mex:wrongOutputCount', @robustEstimate_mex, {'defaults'}, 2);
  expect_error('robustEstimate_mex:wrongInputCount', @robustEstimate_mex, {'default'}, 1);
end
