function where = bit_difference(a, b, name)
  % bit_difference(a, b, name) is '' when a and b are equal to the last bit
  % (the same classes and sizes, every double's bits, cells and structs
  % element by element), else the path of the first difference, starting
  % from name ('value' when omitted).
  if nargin < 3
    name = 'value';
  end
  where = name;
  if ~strcmp(class(a), class(b)) || ~isequal(size(a), size(b))
    return;
  end
  if iscell(a)
    for i = 1:numel(a)
      where = bit_difference(a{i}, b{i}, sprintf('%s{%d}', name, i));
      if ~isempty(where)
        return;
      end
    end
  elseif isstruct(a)
    fields = fieldnames(a);
    if ~isequal(fields, fieldnames(b))
      return;
    end
    for j = 1:numel(a)
      for i = 1:numel(fields)
        where = bit_difference(a(j).(fields{i}), b(j).(fields{i}), ...
                               sprintf('%s(%d).%s', name, j, fields{i}));
        if ~isempty(where)
          return;
        end
      end
    end
  elseif isa(a, 'double')
    if ~isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'))
      return;
    end
  elseif ~isequal(a, b)
    return;
  end
  where = '';
end
