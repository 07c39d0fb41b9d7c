function test_inputs_unchanged()
  % The plug-ins only read their inputs: after valid calls and after calls
  % that fail at each stage of the checks (and after the core has run), every
  % input is bit for bit what it was. The inputs hold -0, NaN and denormals
  % wherever they are accepted, since a copy-and-restore or an arithmetic
  % round trip would turn -0 into +0 or change a NaN's bits unseen by ==.
  d = line_with_outliers(2);
  X = d.carriers;                  % 3 x 200, two carriers per point
  X(2, 9) = -0;
  X(1, 13) = 2.5e-320;
  Xnan = X;
  Xnan(1, 21) = NaN;
  C = zeros(3, 3, 200);
  for c = 1:200
    C(:, :, c) = diag([0.0025, 0.0025, 4.9e-324]);
  end
  C(1, 2, :) = -0;
  C(2, 1, 7) = 1e-310;
  Cnan = C;
  Cnan(1, 1, 4) = NaN;
  H = [d.inlierSubset, d.outlierSubset, d.mixedSubset] + 0.7;
  Hbad = H;
  Hbad(end) = 101;
  theta = [d.normal; -0];
  alpha = -2 * abs(d.normal(2));    % 0.5 x - y = -2, normalized
  thetaNaN = [NaN; d.normal(2); -0];
  short = C(1:end - 1);

  fit = {X, 3, 1, H, C, 0.15, 'Epanechnikov', 2, 2, -0, -0, -0};
  fitCov = {X, 3, 1, H, C, 3, 'Gaussian', 2, 2, NaN, true, NaN};
  check_calls('robustFit_mex', 5, {
    {'plain', fit, ''}
    {'refined, covariances', fitCov, ''}
    {'NaN carrier, refined', with(fitCov, 1, Xnan), '*'}
    {'NaN covariance, refined', with(fitCov, 5, Cnan), '*'}
    {'input count', fit(1:11), 'wrongInputCount'}
    {'output count', fit, 'wrongOutputCount', 6}
    {'carriers complex', with(fit, 1, X + 1i), 'badType'}
    {'bandwidth NaN', with(fit, 6, NaN), 'badValue'}
    {'point number 101', with(fitCov, 4, Hbad), 'badIndex'}
    {'kernel name', with(fitCov, 7, 'gaussian'), 'badKernel'}
    {'flag text', with(fitCov, 11, 'yes'), 'badType'}
    {'covariances short', with(fitCov, 5, short), 'badSize'}
    {'every score NaN', with(fitCov, 5, repmat(-eye(3), [1 1 200])), 'noHypothesisAccepted'}
  });

  separate = {X, theta, C, alpha, 0.15, 2, 'Epanechnikov', -0};
  separateCov = {X, theta, C, alpha, -3, 2, 'Tukey', NaN};
  check_calls('separateInliers_mex', 1, {
    {'plain', separate, ''}
    {'covariances', separateCov, ''}
    {'NaN alpha', with(separate, 4, NaN), '*'}
    {'NaN theta, covariances', with(separateCov, 2, thetaNaN), '*'}
    {'NaN covariance', with(separateCov, 3, Cnan), '*'}
    {'input count', separate(1:7), 'wrongInputCount'}
    {'output count', separate, 'wrongOutputCount', 2}
    {'theta wider than tall', with(separate, 2, [theta, theta, theta, theta]), 'badSize'}
    {'alpha empty', with(separate, 4, []), 'badSize'}
    {'bandwidth -0', with(separate, 5, -0), 'badValue'}
    {'kernel name', with(separate, 7, 1), 'badKernel'}
    {'carrier rows', with(separate, 1, X(1:2, :)), 'badSize'}
    {'covariances short, unused', with(separate, 3, short), ''}
    {'covariances short', with(separateCov, 3, short), 'badSize'}
  });

  ratio = {X, 3, 1, H, 2, C, 2, 1, -0, -0};
  ratioCov = {X, 3, 1, H, 2, C, 2, -0, 0.5, NaN};
  check_calls('inlierRatio_mex', 1, {
    {'plain', ratio, ''}
    {'covariances', ratioCov, ''}
    {'NaN carrier, covariances', with(ratioCov, 1, Xnan), '*'}
    {'NaN covariance', with(ratioCov, 6, Cnan), '*'}
    {'input count', [ratio, {1}], 'wrongInputCount'}
    {'output count', ratio, 'wrongOutputCount', 2}
    {'carriers single', with(ratio, 1, single(X)), 'badType'}
    {'k > m', with(ratio, 3, 4), 'badValue'}
    {'point number 101', with(ratioCov, 4, Hbad), 'badIndex'}
    {'scoreOffset Inf', with(ratioCov, 9, Inf), 'badValue'}
    {'covariances short', with(ratioCov, 6, short), 'badSize'}
  });

  band = {X, 3, 1, 0.5, H(:, 1), 2, C, 2, 1, 0};
  bandCov = {X, 3, 1, -0, H(:, 3), 2, C, 2, -0, NaN};
  check_calls('bandFromRatio_mex', 2, {
    {'plain', band, ''}
    {'covariances, fraction -0', bandCov, ''}
    {'covariances, fraction 1', with(bandCov, 4, 1), ''}
    {'NaN carrier, covariances', with(with(bandCov, 1, Xnan), 4, 1), '*'}
    {'NaN covariance', with(with(bandCov, 7, Cnan), 4, 1), '*'}
    {'input count', band(1:9), 'wrongInputCount'}
    {'output count', band, 'wrongOutputCount', 3}
    {'fraction 1.5', with(band, 4, 1.5), 'badValue'}
    {'point number 101', with(bandCov, 5, Hbad(:, end)), 'badIndex'}
    {'subset short', with(band, 5, 1), 'badSize'}
    {'flag text', with(bandCov, 10, 'no'), 'badType'}
    {'covariances sparse', with(bandCov, 7, sparse(C(:))), 'badType'}
    {'covariances short', with(bandCov, 7, short), 'badSize'}
  });
end

function check_calls(routine, outputs, calls)
  % Each call is {label, arguments, expected}: expected '' must succeed,
  % '*' may succeed or fail with an identifier, any other text is the
  % reason the call must fail with; an optional fourth entry overrides the
  % number of outputs requested.
  for i = 1:numel(calls)
    [label, args, expected] = calls{i}{1:3};
    nout = outputs;
    if numel(calls{i}) > 3
      nout = calls{i}{4};
    end
    before = cellfun(@snapshot, args, 'UniformOutput', false);
    out = cell(1, nout);
    got = '';
    try
      evalc('[out{:}] = feval(routine, args{:});');
    catch err
      got = err.identifier;
      if isempty(got)
        error('%s, %s: error without identifier: %s', routine, label, err.message);
      end
    end
    for a = 1:numel(args)
      assert(isequal(snapshot(args{a}), before{a}), '%s, %s: input %d was changed', ...
             routine, label, a);
    end
    if strcmp(expected, '')
      assert(isempty(got), '%s, %s: refused with %s', routine, label, got);
    elseif ~strcmp(expected, '*')
      assert(strcmp(got, [routine ':' expected]), '%s, %s: expected %s:%s, got "%s"', ...
             routine, label, routine, expected, got);
    end
  end
end

function s = snapshot(x)
  % The class, shape and bits of x, in arrays of their own.
  s.class = class(x);
  s.size = size(x);
  s.sparse = issparse(x);
  s.complex = iscomplex(x);
  if issparse(x)
    [i, j, v] = find(x);
    s.where = [i(:), j(:)];
    x = full(v);
  end
  if isa(x, 'double')
    s.real = typecast(real(x(:)), 'uint64');
    s.imag = typecast(imag(x(:)), 'uint64');
  elseif isa(x, 'single')
    s.real = typecast(real(x(:)), 'uint32');
    s.imag = typecast(imag(x(:)), 'uint32');
  else
    s.real = uint16(x(:));   % char and logical
  end
end
