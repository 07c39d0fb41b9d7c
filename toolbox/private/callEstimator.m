function varargout = callEstimator(caller, kind, a, b, opts)
  % [...] = callEstimator(caller, kind, a, b, opts) runs the estimator
  % gateway and raises its errors under caller's name (caller:degenerate,
  % caller:noModel, ...), so that a user sees the function they called.
  varargout = cell(1, max(nargout, 1));
  try
    [varargout{:}] = robustEstimate_mex(kind, a, b, opts);
  catch err
    reason = regexprep(err.identifier, '^robustEstimate_mex:', '');
    message = regexprep(err.message, '^robustEstimate_mex: ', '');
    error([caller ':' reason], '%s: %s', caller, message);
  end
end
