function test_estimator_help()
  % The help text of each estimator function shows its call line, and each
  % example in it (from a heading "Example" or "Example: ..." to the next
  % blank line) runs as written and prints something.
  calls = {
    'fitHyperplaneRobust', '[model, inliers, info] = fitHyperplaneRobust(points'
    'fitSubspaceRobust', '[model, inliers, info] = fitSubspaceRobust(points, dim'
    'estimateHomographyRobust', '[H, inliers, info] = estimateHomographyRobust(x1, x2'
    'estimateFundamentalRobust', '[F, inliers, info] = estimateFundamentalRobust(x1, x2'
    'fitMultipleRobust', '[models, labels, info] = fitMultipleRobust(kind, data'
  };
  for c = 1:rows(calls)
    [name, usage] = calls{c, :};
    text = help(name);
    assert(~isempty(strfind(text, usage)), '%s: the help text shows "%s"', name, usage);
    assert(~isempty(strfind(evalc(['help ' name]), usage)), '%s: help prints the call', name);
    examples = examples_of(name, text);
    for e = 1:numel(examples)
      rand('seed', c);
      randn('seed', c);
      output = run_example(examples{e});
      assert(~isempty(output), '%s: example %d prints its result', name, e);
    end
  end
end

% The lines after each "Example" heading up to the first blank one, without
% their leading comment marks and indentation. Octave's help drops the
% blank comment lines, so an example also ends at the first line indented
% no deeper than its heading (the next heading, "See also").
function examples = examples_of(name, text)
  lines = strsplit(text, "\n");
  starts = find(~cellfun(@isempty, regexp(lines, '^[\s%]*Example(:.*)?\s*$')));
  assert(~isempty(starts), '%s: the help text has an example', name);
  indent = @(line) numel(regexp(line, '^[\s%]*', 'match', 'once'));
  examples = {};
  for start = starts
    code = {};
    for k = start + 1:numel(lines)
      line = regexprep(lines{k}, '^[\s%]*', '');
      if isempty(line) || indent(lines{k}) <= indent(lines{start})
        break;
      end
      code{end + 1} = line;
    end
    assert(~isempty(code), '%s: the example under "%s" is not empty', name, strtrim(lines{start}));
    examples{end + 1} = strjoin(code, "\n");
  end
end

% Runs the code in a workspace of its own and returns what it printed.
function output = run_example(code)
  output = evalc(code);
end
