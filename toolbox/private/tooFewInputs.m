function tooFewInputs(caller, needed)
  % tooFewInputs(caller, needed) raises caller:wrongInputCount for a call of
  % the estimator function `caller` without the arguments `needed` names.
  error([caller ':wrongInputCount'], '%s: %s are needed.', caller, needed);
end
