function text = describeValue(value)
  % text = describeValue(value): a short description of an argument for an
  % error message: text in quotes, a real scalar with all its digits, or the
  % size and class of anything else.
  if ischar(value) && (isrow(value) || isequal(size(value), [0 0]))
    text = ['''', value(:)', ''''];
  elseif (isnumeric(value) || islogical(value)) && isscalar(value) && isreal(value)
    text = sprintf('%.17g', double(value));
  else
    dims = strjoin(arrayfun(@num2str, size(value), 'UniformOutput', false), 'x');
    text = sprintf('a %s %s', dims, class(value));
  end
end
