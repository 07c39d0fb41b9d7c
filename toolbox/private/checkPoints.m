function x = checkPoints(caller, x, name, columns, minRows)
  % x = checkPoints(caller, x, name, columns, minRows) returns the argument
  % `name` of `caller` as a double matrix after checking that it is a real,
  % full, finite numeric matrix with `columns` columns (a scalar: exactly
  % that many; [lo Inf]: at least lo) and at least minRows rows (a number,
  % or a function of the column count d). Raises caller:badType,
  % caller:badSize, caller:nonFinite or caller:tooFewPoints; the size errors
  % say so when the transposed matrix would pass.
  if ~(isnumeric(x) && isreal(x) && ~issparse(x) && ndims(x) == 2)
    error([caller ':badType'], '%s: %s must be a real, full numeric matrix; got %s.', ...
          caller, name, typeText(x));
  end
  c = size(x, 2);
  if isscalar(columns) && c ~= columns
    error([caller ':badSize'], '%s: %s must be n x %d (one point per row); got %s.%s', ...
          caller, name, columns, sizeText(x), transposedHint(x, name, columns, minRows));
  elseif ~isscalar(columns) && c < columns(1)
    error([caller ':badSize'], ...
          '%s: %s must be n x d with d >= %d (one point per row); got %s.%s', ...
          caller, name, columns(1), sizeText(x), transposedHint(x, name, columns, minRows));
  end
  x = double(x);
  % A finite sum proves every entry finite without a temporary; a sum that
  % is not (finite entries can overflow) calls for the search.
  if ~isfinite(sum(x(:)))
    [row, col] = find(~isfinite(x), 1);
    if ~isempty(row)
      error([caller ':nonFinite'], '%s: %s must be finite; its entry (%d, %d) is %g.', ...
            caller, name, row, col, x(row, col));
    end
  end
  if isnumeric(minRows)
    needed = minRows;
  else
    needed = minRows(c);
  end
  if size(x, 1) < needed
    if isnumeric(minRows)
      what = 'a minimal subset';
    else
      what = sprintf('n >= d = %d, its columns', c);
    end
    error([caller ':tooFewPoints'], ...
          '%s: %s must hold at least %d points, one per row (%s); got %d.%s', ...
          caller, name, needed, what, size(x, 1), transposedHint(x, name, columns, minRows));
  end
end

function hint = transposedHint(x, name, columns, minRows)
  % The size errors' hint when the transposed matrix would pass; else ''.
  if isnumeric(minRows)
    rowsFor = @(d) minRows;
  else
    rowsFor = minRows;
  end
  columnsFit = @(c) (isscalar(columns) && c == columns) || (~isscalar(columns) && c >= columns(1));
  transposedFits = columnsFit(size(x, 1)) && size(x, 2) >= rowsFor(size(x, 1)) ...
                   && size(x, 2) > size(x, 1);
  hint = '';
  if transposedFits
    if isscalar(columns)
      shape = sprintf('n x %d', columns);
    else
      shape = 'n x d';
    end
    hint = sprintf(' The input looks transposed: give %s as rows, an %s matrix (%s.'').', ...
                   name, shape, name);
  end
end

function text = sizeText(x)
  text = strjoin(arrayfun(@num2str, size(x), 'UniformOutput', false), 'x');
end

function text = typeText(x)
  % The kind of value received, as precisely as a user needs to fix it.
  if issparse(x)
    kind = ['sparse ' class(x)];
  elseif isnumeric(x) && ~isreal(x)
    kind = ['complex ' class(x)];
  elseif islogical(x)
    kind = 'logical (true/false)';
  elseif iscell(x)
    kind = 'cell array';
  elseif ischar(x)
    kind = 'char (text)';
  else
    kind = class(x);
  end
  if ndims(x) > 2
    kind = [kind ' array'];
  end
  text = sprintf('a %s %s', sizeText(x), kind);
  if isnumeric(x) && ~isreal(x)
    text = [text ' (take real(...) if the imaginary parts are zero)'];
  elseif issparse(x)
    text = [text ' (use full(...))'];
  end
end
