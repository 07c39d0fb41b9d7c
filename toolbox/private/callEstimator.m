function varargout = callEstimator(caller, kind, a, b, opts, wantStatus)
  % [...] = callEstimator(caller, kind, a, b, opts, wantStatus) runs the
  % estimator gateway and raises its errors under caller's name
  % (caller:noModel, ...), so that a user sees the function they called.
  % With wantStatus, the gateway reports too few points and no model found
  % in its fourth output, the status, instead of raising them. MaxDistance
  % is passed only when given; an empty MatchScores is the gateway's none.
  varargout = cell(1, max(nargout, 1));
  if isempty(opts.MaxDistance)
    opts = rmfield(opts, 'MaxDistance');
  end
  opts.ReturnFailures = wantStatus;
  try
    [varargout{:}] = robustEstimate_mex(kind, a, b, opts);
  catch err
    reason = regexprep(err.identifier, '^robustEstimate_mex:', '');
    message = regexprep(err.message, '^robustEstimate_mex: ', '');
    error([caller ':' reason], '%s: %s', caller, message);
  end
end
