function same_results(expected, actual, what)
  % Fails, naming the fields that differ, unless the two plugin_results()
  % are equal bit for bit.
  names = fieldnames(expected);
  differ = names(~cellfun(@(f) isequal(expected.(f), actual.(f)), names));
  assert(isequal(fieldnames(actual), names) && isempty(differ), ...
         '%s: results differ from those of the CMake build in %s', what, strjoin(differ', ', '));
end
