function test_estimator_errors()
  % Bad calls of the estimator functions raise <function>:<reason> with a
  % message that starts with the function's name; the gateway
  % robustEstimate_mex answers bad calls with robustEstimate_mex:<reason>;
  % and after all of them Octave goes on and a good call still works.
  rand('seed', 5);
  randn('seed', 5);
  P = rand(40, 2);
  Q = rand(40, 3);
  x1 = 1000 * rand(30, 2);
  x2 = 1000 * rand(30, 2);
  same = repmat([0.5 0.25], 40, 1);
  collinear = [(1:40)', 2 * (1:40)' + 1];

  % {function, arguments, reason}
  calls = {
    % fitHyperplaneRobust
    'fitHyperplaneRobust', {}, 'wrongInputCount'
    'fitHyperplaneRobust', {P, 'Seed'}, 'wrongInputCount'
    'fitHyperplaneRobust', {'points'}, 'badType'
    'fitHyperplaneRobust', {{P}}, 'badType'
    'fitHyperplaneRobust', {P + 1i}, 'badType'
    'fitHyperplaneRobust', {sparse(P)}, 'badType'
    'fitHyperplaneRobust', {rand(4, 2, 2)}, 'badType'
    'fitHyperplaneRobust', {true(40, 2)}, 'badType'
    'fitHyperplaneRobust', {P(:, 1)}, 'badSize'
    'fitHyperplaneRobust', {zeros(0, 2)}, 'tooFewPoints'
    'fitHyperplaneRobust', {P(1:2, [1 2 1])}, 'tooFewPoints'
    'fitHyperplaneRobust', {with_entry(P, 7, NaN)}, 'nonFinite'
    'fitHyperplaneRobust', {with_entry(P, 80, -Inf)}, 'nonFinite'
    'fitHyperplaneRobust', {[P(1:6, :); Inf -Inf; P(8:end, :)]}, 'nonFinite'  % sum NaN
    'fitHyperplaneRobust', {P, 'Foo', 1}, 'unknownOption'
    'fitHyperplaneRobust', {P, 'Dimension', 1}, 'unknownOption'
    'fitHyperplaneRobust', {P, 42, 1}, 'unknownOption'
    'fitHyperplaneRobust', {P, 'NoiseSigma', -1}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'NoiseSigma', Inf}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'NoiseSigma', [1 2]}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Bandwidth', NaN}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Kernel', 'box'}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Kernel', 3}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MaxNumTrials', 0}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MaxNumTrials', 2.5}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MaxNumTrials', 2^40}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Confidence', 0}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Confidence', 100}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Confidence', 0.99 + 1i}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Refine', 2}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Polish', 'yes'}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Verbose', [true false]}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Seed', -1}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Seed', 0.5}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'Seed', 2^54}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'NumThreads', -1}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'NumThreads', 1.5}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MaxDistance', -1}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MaxDistance', 0}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MaxDistance', NaN}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MaxDistance', Inf}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MaxDistance', [0.1 0.2]}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MaxDistance', '0.1'}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MatchScores', rand(39, 1)}, 'badSize'
    'fitHyperplaneRobust', {P, 'MatchScores', rand(1, 41)}, 'badSize'
    'fitHyperplaneRobust', {P, 'MatchScores', with_entry(rand(40, 1), 9, NaN)}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MatchScores', with_entry(rand(40, 1), 40, -Inf)}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MatchScores', rand(20, 2)}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MatchScores', complex(rand(40, 1))}, 'badOptionValue'
    'fitHyperplaneRobust', {P, 'MatchScores', num2cell(rand(40, 1))}, 'badOptionValue'
    'fitHyperplaneRobust', {same}, 'noModel'
    'fitHyperplaneRobust', {[collinear, 3 * collinear(:, 1)]}, 'noModel'
    % fitSubspaceRobust
    'fitSubspaceRobust', {Q}, 'wrongInputCount'
    'fitSubspaceRobust', {Q, 1, 'Seed'}, 'wrongInputCount'
    'fitSubspaceRobust', {complex(Q, Q), 1}, 'badType'
    'fitSubspaceRobust', {Q(:, 1), 1}, 'badSize'
    'fitSubspaceRobust', {Q, 0}, 'badDimension'
    'fitSubspaceRobust', {Q, 3}, 'badDimension'
    'fitSubspaceRobust', {Q, 1.5}, 'badDimension'
    'fitSubspaceRobust', {Q, [1 2]}, 'badDimension'
    'fitSubspaceRobust', {Q, '1'}, 'badDimension'
    'fitSubspaceRobust', {Q, {1}}, 'badDimension'
    'fitSubspaceRobust', {Q, NaN}, 'badDimension'
    'fitSubspaceRobust', {Q(1:2, :), 2}, 'tooFewPoints'
    'fitSubspaceRobust', {with_entry(Q, 100, NaN), 1}, 'nonFinite'
    'fitSubspaceRobust', {Q, 1, 'Kernel', ''}, 'badOptionValue'
    'fitSubspaceRobust', {Q, 1, 'MaxModels', 2}, 'unknownOption'
    'fitSubspaceRobust', {Q, 1, 'MaxDistance', -0.5}, 'badOptionValue'
    'fitSubspaceRobust', {Q, 1, 'MatchScores', rand(41, 1)}, 'badSize'
    'fitSubspaceRobust', {repmat([1 2 3], 40, 1), 1}, 'noModel'
    'fitSubspaceRobust', {[collinear, collinear(:, 1)], 2}, 'noModel'
    % estimateHomographyRobust
    'estimateHomographyRobust', {x1}, 'wrongInputCount'
    'estimateHomographyRobust', {x1, x2, 'Seed'}, 'wrongInputCount'
    'estimateHomographyRobust', {x1, {x2}}, 'badType'
    'estimateHomographyRobust', {x1, [x2 x2(:, 1)]}, 'badSize'
    'estimateHomographyRobust', {x1(:, 1), x2}, 'badSize'
    'estimateHomographyRobust', {x1, x2(1:29, :)}, 'badSize'
    'estimateHomographyRobust', {x1(1:3, :), x2(1:3, :)}, 'tooFewPoints'
    'estimateHomographyRobust', {x1, with_entry(x2, 31, Inf)}, 'nonFinite'
    'estimateHomographyRobust', {x1, x2, 'noise', 1}, 'unknownOption'
    'estimateHomographyRobust', {x1, x2, 'Bandwidth', -2}, 'badOptionValue'
    'estimateHomographyRobust', {x1, x2, 'MaxDistance', -3}, 'badOptionValue'
    'estimateHomographyRobust', {x1, x2, 'MaxDistance', NaN}, 'badOptionValue'
    'estimateHomographyRobust', {x1, x2, 'MatchScores', rand(29, 1)}, 'badSize'
    'estimateHomographyRobust', {x1, x2, 'MatchScores', [NaN; rand(29, 1)]}, 'badOptionValue'
    'estimateHomographyRobust', {collinear(1:30, :), x2}, 'noModel'
    % estimateFundamentalRobust
    'estimateFundamentalRobust', {}, 'wrongInputCount'
    'estimateFundamentalRobust', {x1, 'x2'}, 'badType'
    'estimateFundamentalRobust', {x1', x2'}, 'badSize'
    'estimateFundamentalRobust', {x1(1:7, :), x2(1:7, :)}, 'tooFewPoints'
    'estimateFundamentalRobust', {with_entry(x1, 2, NaN), x2}, 'nonFinite'
    'estimateFundamentalRobust', {x1, x2, 'Confidence', 101}, 'badOptionValue'
    'estimateFundamentalRobust', {x1, x2, 'Dimension', 2}, 'unknownOption'
    'estimateFundamentalRobust', {x1, x2, 'MaxDistance', -Inf}, 'badOptionValue'
    'estimateFundamentalRobust', {x1, x2, 'MatchScores', 1:31}, 'badSize'
    'estimateFundamentalRobust', {x1, x2, 'MatchScores', 'scores'}, 'badOptionValue'
    'estimateFundamentalRobust', {repmat([3 4], 30, 1), repmat([5 6], 30, 1)}, 'noModel'
    % fitMultipleRobust
    'fitMultipleRobust', {'hyperplane'}, 'wrongInputCount'
    'fitMultipleRobust', {'hyperplane', P, 'MaxModels'}, 'wrongInputCount'
    'fitMultipleRobust', {'line', P}, 'badKind'
    'fitMultipleRobust', {'multiple', P}, 'badKind'
    'fitMultipleRobust', {3, P}, 'badKind'
    'fitMultipleRobust', {{'hyperplane'}, P}, 'badKind'
    'fitMultipleRobust', {['hyperplane'; 'hyperplane'], P}, 'badKind'
    'fitMultipleRobust', {'hyperplane', 'P'}, 'badType'
    'fitMultipleRobust', {'hyperplane', P(:, 1)}, 'badSize'
    'fitMultipleRobust', {'homography', [x1 x2(:, 1)]}, 'badSize'
    'fitMultipleRobust', {'fundamental', with_entry([x1 x2], 5, NaN)}, 'nonFinite'
    'fitMultipleRobust', {'subspace', Q}, 'missingOption'
    'fitMultipleRobust', {'subspace', Q, 'Dimension', 3}, 'badOptionValue'
    'fitMultipleRobust', {'subspace', Q, 'Dimension', 0}, 'badOptionValue'
    'fitMultipleRobust', {'hyperplane', P, 'MaxModels', -1}, 'badOptionValue'
    'fitMultipleRobust', {'hyperplane', P, 'MinInliers', 1.5}, 'badOptionValue'
    'fitMultipleRobust', {'hyperplane', P, 'Kernel', 'gauss'}, 'badOptionValue'
    'fitMultipleRobust', {'hyperplane', P, 'Models', 2}, 'unknownOption'
    'fitMultipleRobust', {'hyperplane', P, 'MaxDistance', -1}, 'badOptionValue'
    'fitMultipleRobust', {'hyperplane', P, 'MatchScores', rand(39, 1)}, 'badSize'
    'fitMultipleRobust', {'homography', [x1 x2], 'MatchScores', rand(31, 1)}, 'badSize'
  };
  % Every case is tried; the failures are reported together.
  failures = {};
  for c = 1:rows(calls)
    [name, args, reason] = calls{c, :};
    try
      err = expect_error([name ':' reason], str2func(name), args, 3);
      assert(strncmp(err.message, [name ': '], numel(name) + 2), ...
             'the message does not start with the function''s name: %s', err.message);
      assert(isempty(strfind(err.message, 'robustEstimate_mex')), ...
             'the message names the gateway: %s', err.message);
    catch failure
      failures{end + 1} = sprintf('%s case %d (%s): %s', name, c, reason, failure.message);
    end
  end
  % A message names the argument, what was expected and what was given.
  err = expect_error('fitHyperplaneRobust:badSize', @fitHyperplaneRobust, {P(:, 1)});
  assert(~isempty(strfind(err.message, 'points')) && ~isempty(strfind(err.message, '40x1')));
  err = expect_error('fitSubspaceRobust:badDimension', @fitSubspaceRobust, {Q, 3});
  assert(~isempty(strfind(err.message, '1 ... 2')) && ~isempty(strfind(err.message, 'got 3')));
  err = expect_error('fitHyperplaneRobust:badOptionValue', @fitHyperplaneRobust, ...
                     {P, 'Confidence', 0.99 * 100 + 1});
  assert(~isempty(strfind(err.message, 'Confidence')) && ~isempty(strfind(err.message, '100')));
  err = expect_error('fitHyperplaneRobust:badSize', @fitHyperplaneRobust, ...
                     {P, 'MatchScores', rand(39, 1)});
  assert(~isempty(strfind(err.message, 'MatchScores')) && ~isempty(strfind(err.message, '(40)')) ...
         && ~isempty(strfind(err.message, 'got 39')), 'MatchScores length: %s', err.message);
  err = expect_error('fitHyperplaneRobust:badOptionValue', @fitHyperplaneRobust, ...
                     {P, 'MaxDistance', -2});
  assert(~isempty(strfind(err.message, 'MaxDistance')) && ...
         ~isempty(strfind(err.message, 'got -2')), 'MaxDistance: %s', err.message);
  err = expect_error('fitHyperplaneRobust:badOptionValue', @fitHyperplaneRobust, ...
                     {P, 'MaxNumTrials', 2^40});
  assert(~isempty(strfind(err.message, '1 ... 2147483647')), ...
         'a count above the range says the range: %s', err.message);

  % What a user needs to fix the call: the layout expected, a hint when the
  % matrix looks transposed, the exact kind of value received.
  % {function, arguments, reason, fragments of the message}
  messages = {
    'fitHyperplaneRobust', {rand(3, 200)}, 'tooFewPoints', {'got 3', 'looks transposed', 'as rows'}
    'fitHyperplaneRobust', {P(1:2, [1 2 1])}, 'tooFewPoints', {'at least 3 points', 'got 2'}
    'fitHyperplaneRobust', {P + 1i}, 'badType', {'40x2 complex double'}
    'fitHyperplaneRobust', {sparse(P)}, 'badType', {'40x2 sparse double', 'full('}
    'fitHyperplaneRobust', {true(40, 2)}, 'badType', {'40x2 logical'}
    'fitHyperplaneRobust', {{P}}, 'badType', {'1x1 cell array'}
    'fitHyperplaneRobust', {int8(ones(4, 2, 2))}, 'badType', {'4x2x2 int8 array'}
    'estimateHomographyRobust', {x1', x2}, 'badSize', {'x1 must be n x 2', 'looks transposed', 'n x 2 matrix'}
    'estimateHomographyRobust', {x1, single(x2) + 1i}, 'badType', {'x2', 'complex single'}
    'fitMultipleRobust', {'homography', [x1 x2]'}, 'badSize', {'n x 4', 'looks transposed'}
    % The position of a bad option name counts the arguments before the options.
    'fitHyperplaneRobust', {P, 42, 1}, 'unknownOption', {'argument 2 ', 'got 42;'}
    'fitSubspaceRobust', {Q, 1, {'Seed'}, 1}, 'unknownOption', {'argument 3 ', 'got a 1x1 cell'}
    'estimateHomographyRobust', {x1, x2, 'Seed', 1, true, 1}, 'unknownOption', {'argument 5 ', 'got 1;'}
    'fitMultipleRobust', {'hyperplane', P, 7, 1}, 'unknownOption', {'argument 3 ', 'got 7;'}
    'fitMultipleRobust', {'line', P}, 'badKind', {'got ''line''.'}
    'fitMultipleRobust', {3, P}, 'badKind', {'got 3.'}
    'fitMultipleRobust', {char(zeros(0, 3)), P}, 'badKind', {'got a 0x3 char.'}
    'fitSubspaceRobust', {Q, '1'}, 'badDimension', {'got ''1''.'}
    'fitSubspaceRobust', {Q, 1, 'Kernel', ''}, 'badOptionValue', {'got ''''.'}
  };
  for c = 1:rows(messages)
    [name, args, reason, fragments] = messages{c, :};
    try
      err = expect_error([name ':' reason], str2func(name), args, 3);
      for f = 1:numel(fragments)
        assert(~isempty(strfind(err.message, fragments{f})), 'no "%s" in: %s', ...
               fragments{f}, err.message);
      end
    catch failure
      failures{end + 1} = sprintf('%s message %d (%s): %s', name, c, reason, failure.message);
    end
  end
  % A matrix whose transpose would not pass either gets no hint.
  err = expect_error('fitHyperplaneRobust:badSize', @fitHyperplaneRobust, {rand(2, 1)});
  assert(isempty(strfind(err.message, 'transposed')), 'a wrong hint: %s', err.message);

  % Finite points whose sum overflows (1e308 twice is Inf) are finite.
  try
    fitHyperplaneRobust([1e308 * P; repmat(1e308, 3, 2)]);
  catch err
    if ~strcmp(err.identifier, 'fitHyperplaneRobust:noModel')
      failures{end + 1} = sprintf('huge finite points: %s (%s)', err.message, err.identifier);
    end
  end

  failures = check_gateway(P, Q, x1, x2, same, failures);

  % Octave lives on, and a good call still works.
  t = (0:0.01:1)';
  [model, inliers] = fitHyperplaneRobust([P; [t, 0.5 * t + 0.2] + 0.002 * randn(101, 2)]);
  assert(abs(abs(model.normal' * [-0.5; 1]) / norm([-0.5; 1]) - 1) < 1e-3);
  assert(nnz(inliers) >= 90);

  if ~isempty(failures)
    error('%d bad calls answered wrongly:\n%s', numel(failures), ...
          strjoin(failures, sprintf('\n')));
  end
end

function failures = check_gateway(P, Q, x1, x2, same, failures)
  g = @robustEstimate_mex;
  opts = struct();
  id = @(reason) ['robustEstimate_mex:' reason];
  % {arguments, reason}
  calls = {
    {}, 'wrongInputCount'
    {'hyperplane', P, []}, 'wrongInputCount'
    {'hyperplane', P, [], opts, 1}, 'wrongInputCount'
    {'Hyperplane', P, [], opts}, 'badKind'
    {'line', P, [], opts}, 'badKind'
    {'', P, [], opts}, 'badKind'
    {7, P, [], opts}, 'badKind'
    {'hyperplanes and more', P, [], opts}, 'badKind'
    {'multiple', P, 'multiple', opts}, 'badKind'
    {'multiple', P, 'plane', opts}, 'badKind'
    {'multiple', P, 3, opts}, 'badKind'
    {'hyperplane', P, [], 1}, 'badType'
    {'hyperplane', P, [], 'options'}, 'badType'
    {'hyperplane', P, [], struct('Seed', {1, 2})}, 'badType'
    {'hyperplane', P, [], {}}, 'badType'
    {'hyperplane', P, [], struct('NoiseSigma', 'a')}, 'badType'
    {'hyperplane', P, [], struct('NoiseSigma', [1 2])}, 'badType'
    {'hyperplane', P, [], struct('NoiseSigma', single(1))}, 'badType'
    {'hyperplane', P, [], struct('NoiseSigma', -1)}, 'badValue'
    {'hyperplane', P, [], struct('NoiseSigma', NaN)}, 'badValue'
    {'hyperplane', P, [], struct('Bandwidth', Inf)}, 'badValue'
    {'hyperplane', P, [], struct('MaxNumTrials', 0)}, 'badValue'
    {'hyperplane', P, [], struct('MaxNumTrials', 2.5)}, 'badValue'
    {'hyperplane', P, [], struct('MaxNumTrials', 2^31)}, 'badValue'
    {'hyperplane', P, [], struct('Confidence', 100)}, 'badValue'
    {'hyperplane', P, [], struct('Confidence', 0)}, 'badValue'
    {'hyperplane', P, [], struct('Seed', -1)}, 'badValue'
    {'hyperplane', P, [], struct('Seed', 2^54)}, 'badValue'
    {'hyperplane', P, [], struct('Seed', 1.5)}, 'badValue'
    {'hyperplane', P, [], struct('NumThreads', -1)}, 'badValue'
    {'hyperplane', P, [], struct('NumThreads', 2.5)}, 'badValue'
    {'hyperplane', P, [], struct('Kernel', 'gaussian')}, 'badKernel'
    {'hyperplane', P, [], struct('Kernel', 1)}, 'badKernel'
    {'hyperplane', P, [], struct('Refine', 'yes')}, 'badType'
    {'hyperplane', P, [], struct('Polish', [true true])}, 'badType'
    {'hyperplane', P, [], struct('Verbose', {{}})}, 'badType'
    {'multiple', P, 'hyperplane', struct('MaxModels', -1)}, 'badValue'
    {'multiple', P, 'hyperplane', struct('MinInliers', 0.5)}, 'badValue'
    {'multiple', Q, 'subspace', struct('Dimension', 3)}, 'badValue'
    {'hyperplane', single(P), [], opts}, 'badType'
    {'hyperplane', P + 1i, [], opts}, 'badType'
    {'hyperplane', sparse(P), [], opts}, 'badType'
    {'hyperplane', P(:, 1), [], opts}, 'badSize'
    {'hyperplane', zeros(0, 2), [], opts}, 'badSize'
    {'hyperplane', with_entry(P, 3, NaN), [], opts}, 'badValue'
    {'hyperplane', with_entry(P, 41, Inf), [], opts}, 'badValue'
    {'hyperplane', P(1, :), [], opts}, 'tooFewPoints'
    {'subspace', Q, 0, opts}, 'badValue'
    {'subspace', Q, 3, opts}, 'badValue'
    {'subspace', Q, NaN, opts}, 'badValue'
    {'subspace', Q(1:2, :), 2, opts}, 'tooFewPoints'
    {'homography', x1, x2(:, 1), opts}, 'badSize'
    {'homography', x1(1:3, :), x2(1:3, :), opts}, 'badSize'
    {'homography', x1, x2(1:29, :), opts}, 'badSize'
    {'homography', x1, [x2; x2], opts}, 'badSize'
    {'homography', x1, with_entry(x2, 60, -Inf), opts}, 'badValue'
    {'fundamental', x1(1:7, :), x2(1:7, :), opts}, 'badSize'
    {'fundamental', with_entry(x1, 1, NaN), x2, opts}, 'badValue'
    {'fundamental', x1, int32(x2), opts}, 'badType'
    {'multiple', [x1 x2(:, 1)], 'homography', opts}, 'badSize'
    {'multiple', with_entry([x1 x2], 100, NaN), 'fundamental', opts}, 'badValue'
    {'hyperplane', P, [], struct('MaxDistance', -1)}, 'badValue'
    {'hyperplane', P, [], struct('MaxDistance', NaN)}, 'badValue'
    {'hyperplane', P, [], struct('MaxDistance', [1 2])}, 'badType'
    {'hyperplane', P, [], struct('MatchScores', rand(39, 1))}, 'badSize'
    {'hyperplane', P, [], struct('MatchScores', rand(20, 2))}, 'badType'
    {'hyperplane', P, [], struct('MatchScores', single(rand(40, 1)))}, 'badType'
    {'hyperplane', P, [], struct('MatchScores', [1; 2; NaN; rand(37, 1)])}, 'badValue'
    {'homography', x1, x2, struct('MatchScores', rand(1, 31))}, 'badSize'
    {'multiple', P, 'hyperplane', struct('MatchScores', rand(41, 1))}, 'badSize'
    {'hyperplane', P, [], struct('ReturnFailures', 'yes')}, 'badType'
    {'hyperplane', same, [], opts}, 'noModel'
  };
  for c = 1:rows(calls)
    [args, reason] = calls{c, :};
    try
      err = expect_error(id(reason), g, args, 3);
      assert(strncmp(err.message, 'robustEstimate_mex: ', 20), ...
             'the message does not name the gateway: %s', err.message);
    catch failure
      failures{end + 1} = sprintf('robustEstimate_mex case %d (%s): %s', c, reason, ...
                                  failure.message);
    end
  end
  expect_error(id('wrongOutputCount'), g, {'hyperplane', P, [], opts}, 5);
  % Without outputs the model goes to ans; with one, the others are dropped.
  g('hyperplane', [P; [(0:0.02:1)', (0:0.02:1)']], [], opts);
  assert(isstruct(ans) && isfield(ans, 'normal'));
  % (Random matches hold no fundamental matrix: asked to, the gateway
  % returns the one it tried.)
  model = g('fundamental', x1, x2, struct('ReturnFailures', true));
  assert(isequal(size(model), [3 3]));
end

function x = with_entry(x, k, value)
  x(k) = value;
end
