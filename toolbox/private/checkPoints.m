function x = checkPoints(caller, x, name, columns, minRows)
  % x = checkPoints(caller, x, name, columns, minRows) returns the argument
  % `name` of `caller` as a double matrix after checking that it is a real,
  % full, finite numeric matrix with `columns` columns (a scalar: exactly
  % that many; [lo Inf]: at least lo) and at least minRows rows. Raises
  % caller:badType, caller:badSize, caller:nonFinite or caller:tooFewPoints.
  if ~(isnumeric(x) && isreal(x) && ~issparse(x) && ndims(x) == 2)
    error([caller ':badType'], '%s: %s must be a real, full numeric matrix; got a %s %s.', ...
          caller, name, sizeText(x), class(x));
  end
  c = size(x, 2);
  if isscalar(columns) && c ~= columns
    error([caller ':badSize'], '%s: %s must be n x %d (one point per row); got %s.', ...
          caller, name, columns, sizeText(x));
  elseif ~isscalar(columns) && c < columns(1)
    error([caller ':badSize'], ...
          '%s: %s must be n x d with d >= %d (one point per row); got %s.', ...
          caller, name, columns(1), sizeText(x));
  end
  x = double(x);
  [row, col] = find(~isfinite(x), 1);
  if ~isempty(row)
    error([caller ':nonFinite'], '%s: %s must be finite; its entry (%d, %d) is %g.', ...
          caller, name, row, col, x(row, col));
  end
  if size(x, 1) < minRows
    error([caller ':tooFewPoints'], ...
          '%s: %s must hold at least %d points (a minimal subset); got %d.', ...
          caller, name, minRows, size(x, 1));
  end
end

function text = sizeText(x)
  text = strjoin(arrayfun(@num2str, size(x), 'UniformOutput', false), 'x');
end
