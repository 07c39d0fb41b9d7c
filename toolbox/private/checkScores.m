function checkScores(caller, scores, n, what)
  % checkScores(caller, scores, n, what) raises caller:badSize unless the
  % option 'MatchScores' is empty or holds one score per `what` (n of them).
  if ~isempty(scores) && numel(scores) ~= n
    error([caller ':badSize'], ...
          '%s: option ''MatchScores'' must hold one score per %s (%d); got %d.', caller, what, ...
          n, numel(scores));
  end
end
