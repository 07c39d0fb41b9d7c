function test_estimator_help()
  % The help text of each estimator function shows its call line, and the
  % example in it (from "Example" to the next blank line) runs as written.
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
    example = example_of(name, text);
    rand('seed', c);
    randn('seed', c);
    output = run_example(example);
    assert(~isempty(output), '%s: the example prints its result', name);
  end
end

% The lines after the "Example" heading up to the first blank one, without
% their leading comment marks and indentation. Octave's help drops the
% blank comment lines, so the example also ends at the first line indented
% no deeper than its heading ("See also").
function code = example_of(name, text)
  lines = strsplit(text, "\n");
  start = find(~cellfun(@isempty, regexp(lines, '^[\s%]*Example\s*$')), 1);
  assert(~isempty(start), '%s: the help text has an example', name);
  indent = @(line) numel(regexp(line, '^[\s%]*', 'match', 'once'));
  code = {};
  for k = start + 1:numel(lines)
    line = regexprep(lines{k}, '^[\s%]*', '');
    if isempty(line) || indent(lines{k}) <= indent(lines{start})
      break;
    end
    code{end + 1} = line;
  end
  assert(~isempty(code), '%s: the example is not empty', name);
  code = strjoin(code, "\n");
end

% Runs the code in a workspace of its own and returns what it printed.
function output = run_example(code)
  output = evalc(code);
end
