function err = expect_error(identifier, fn, args, nout)
  % expect_error(identifier, fn, args, nout) calls fn(args{:}) asking for nout
  % outputs (default 1); expect_error(identifier, call) calls call() asking for
  % none. Either fails unless the call raises an error with this identifier,
  % and returns that error.
  if nargin < 3
    args = {};
  end
  if nargin < 4
    nout = double(nargin >= 3);
  end
  out = cell(1, nout);
  try
    if nout == 0
      fn(args{:});
    else
      [out{:}] = fn(args{:});
    end
  catch err
    if ~strcmp(err.identifier, identifier)
      error('expected error %s, got %s (%s)', identifier, err.identifier, err.message);
    end
    return;
  end
  error('expected error %s, but the call succeeded', identifier);
end
