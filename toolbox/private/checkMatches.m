function [x1, x2] = checkMatches(caller, x1, x2, minMatches)
  % [x1, x2] = checkMatches(caller, x1, x2, minMatches) checks two n x 2
  % arrays of matched pixel coordinates (same n, at least minMatches) as
  % checkPoints does, and returns them as doubles.
  x1 = checkPoints(caller, x1, 'x1', 2, 0);
  x2 = checkPoints(caller, x2, 'x2', 2, 0);
  if size(x1, 1) ~= size(x2, 1)
    error([caller ':badSize'], '%s: x1 and x2 must have as many rows; got %d and %d.', ...
          caller, size(x1, 1), size(x2, 1));
  end
  if size(x1, 1) < minMatches
    error([caller ':tooFewPoints'], '%s: at least %d matches are needed; got %d.', ...
          caller, minMatches, size(x1, 1));
  end
end
