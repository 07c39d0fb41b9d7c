function varargout = hostile_campaign(varargin)
  % Hostile-call campaign: a measurement, not a test. It makes `calls`
  % random calls to each plug-in and estimator function (default 10^4; about
  % 10 % valid, for the estimators 15 % more with valid arguments but hostile
  % data, the rest with wrong argument counts, classes, shapes, option names
  % and values, or hostile data) and prints, per function, how many calls
  % hung, crashed the process, raised an error without an identifier, or
  % were valid and refused, and how many errors had a vague message.
  %
  % Run it with the wrapper beside it (from the checkout, after a build),
  % which runs hostile_campaign.py on the Python estimators next:
  %   tests/hostile/hostile_campaign.sh [--jobs J] [--limit KB] [--bound S]
  %       [--python DIR] [mex-folder] [calls] [seed] [function ...]
  % (defaults 8 jobs, an address-space limit of 2313216 kB (2.2 GiB, 0 for
  % none) on every child, a hang bound of 60 s per call, build/mex, 10000,
  % 1, every function), or in octave-cli with the plug-ins and this folder
  % on the path:
  %   hostile_campaign(calls, seed, jobs, limitKb, boundSeconds, {names})
  %
  % The calls run in child octave-cli processes, CHUNK calls per child, up
  % to `jobs` children at a time, each under `ulimit -v limitKb` and
  % `timeout -s KILL`. A child prints a line before and after each call, so
  % a child that hung (killed once a call has run for the bound) or died (a
  % crash) names the call that never ended; the campaign counts it and goes
  % on with the next call in a new child. A call that ended after more than
  % CALL_BOUND seconds counts as a hang too. An identified error on a call
  % with valid arguments but hostile data (all points equal, on one line,
  % too few, 1e300, 1e154 ...) is not a refusal; one on a valid call is.
  % Errors whose identifier does not start with the function's name
  % (Octave's own, e.g. Octave:invalid-fun-call for too many arguments) are
  % counted apart.
  % An identified error about an argument whose message does not name the
  % argument or say what was given is counted as a vague message, with one
  % call per kind of message to show it. With an output, the campaign
  % returns the number of hangs, crashes, errors without an identifier,
  % valid calls refused and calls it could not make (vague messages apart).
  % Call i of a function is drawn from its own seed, so any call can be made
  % again on its own:
  %   [routine, args, nout] = hostile_campaign('call', 'fitHyperplaneRobust', seed, i);
  %   [out{1:nout}] = feval(routine, args{:});
  if nargin > 0 && ischar(varargin{1})
    switch varargin{1}
      case 'child'
        run_child(varargin{2:end});
      case 'call'
        [varargout{1:4}] = make_call(varargin{2:end});
    end
    return;
  end
  settings = {10000, 1, 8, 2313216, 60, routines()};
  settings(1:nargin) = varargin;
  faults = run_campaign(settings{:});
  if nargout > 0
    varargout{1} = faults;
  end
end

function names = routines()
  % New names go at the end: a call's seed depends on its function's place.
  names = {'robustFit_mex', 'separateInliers_mex', 'inlierRatio_mex', 'bandFromRatio_mex', ...
           'robustEstimate_mex', 'estimateHomographyRobust', 'estimateFundamentalRobust', ...
           'fitHyperplaneRobust', 'fitSubspaceRobust', 'fitMultipleRobust'};
end

% ------------------------------------------------------------ the parent

function faults = run_campaign(calls, seed, jobs, limitKb, hangBound, names)
  CHUNK = 250;          % calls per child process
  CALL_BOUND = 20;      % seconds for one call that ended
  chunkBound = ceil(CHUNK * 2 + hangBound);   % backstop for a whole child
  mexDir = fileparts(which('robustFit_mex'));
  here = fileparts(mfilename('fullpath'));
  if isempty(mexDir)
    error('hostile_campaign: the plug-ins are not on the path');
  end
  unknown = setdiff(names, routines());
  if ~isempty(unknown)
    error('hostile_campaign: no such function: %s', strjoin(unknown, ', '));
  end
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  if ~exist(octave, 'file')
    octave = 'octave-cli';
  end
  limit = '';
  if limitKb > 0
    limit = sprintf('ulimit -v %d || exit 99; ', limitKb);
  end
  printf(['%d calls per function, seed %d, %d jobs, address space %s, hang bound %d s, ' ...
          'plug-ins from %s\n'], calls, seed, jobs, ...
         ifelse_text(limitKb > 0, sprintf('%d kB', limitKb), 'unlimited'), hangBound, mexDir);
  fflush(stdout);
  work = tempname();
  mkdir(work);
  confirm_recursive_rmdir(false);
  cleanup = onCleanup(@() rmdir(work, 's'));
  began = tic;
  totals = cell(1, numel(names));
  seconds = zeros(1, numel(names));
  for r = 1:numel(names)
    totals{r} = struct('valid', 0, 'edge', 0, 'edgeReturned', 0, 'returned', 0, ...
                       'identified', 0, 'foreign', 0, 'hangs', 0, 'crashes', 0, ...
                       'noIdentifier', 0, 'refused', 0, 'faults', 0, 'slowest', 0, ...
                       'examples', {{}}, 'foreignIds', {{}}, 'vague', 0, ...
                       'vagueKinds', {{}}, 'vagueCounts', [], 'vagueCalls', []);
  end
  % The work: chunks of calls; a child that ends early leaves the rest of
  % its chunk to a new one.
  queue = zeros(0, 3);
  for first = 1:CHUNK:calls
    for r = 1:numel(names)
      queue(end + 1, :) = [r, first, min(first + CHUNK - 1, calls)];
    end
  end
  running = struct('pid', {}, 'r', {}, 'first', {}, 'last', {}, 'out', {}, 'rc', {}, ...
                   'began', {}, 'size', {}, 'changed', {}, 'killed', {});
  serial = 0;
  while ~isempty(queue) || ~isempty(running)
    while numel(running) < jobs && ~isempty(queue)
      job = queue(1, :);
      queue(1, :) = [];
      serial += 1;
      out = fullfile(work, sprintf('%d.out', serial));
      rc = fullfile(work, sprintf('%d.rc', serial));
      routine = names{job(1)};
      child = sprintf('hostile_campaign("child", "%s", %d, %d, %d)', routine, seed, job(2), ...
                      job(3));
      % (The shell's own stderr goes too: it reports a child killed by the
      % watchdog as "Killed".)
      command = sprintf(['exec 2>/dev/null; ' ...
                         '(%sexec timeout -s KILL %d %s --no-gui --no-history --norc --quiet ' ...
                         '--path %s --path %s --eval %s) >%s; ' ...
                         'echo $? >%s.tmp; mv %s.tmp %s'], ...
                        limit, chunkBound, quote(octave), quote(mexDir), quote(here), ...
                        quote(child), quote(out), quote(rc), quote(rc), quote(rc));
      pid = system(command, false, 'async');
      running(end + 1) = struct('pid', pid, 'r', job(1), 'first', job(2), 'last', job(3), ...
                                'out', out, 'rc', rc, 'began', time(), 'size', -1, ...
                                'changed', time(), 'killed', false);
    end
    pause(0.05);
    done = false(1, numel(running));
    for j = 1:numel(running)
      job = running(j);
      if exist(job.rc, 'file')
        waitpid(job.pid, WNOHANG);
        status = str2double(fileread(job.rc));
        output = fileread(job.out);
        delete(job.rc);
        delete(job.out);
        r = job.r;
        [t, rest] = settle(totals{r}, output, status, job, CALL_BOUND, hangBound, ...
                           chunkBound, names{r}, seed);
        totals{r} = t;
        seconds(r) += time() - job.began;
        if ~isempty(rest)
          queue = [rest; queue];
        end
        done(j) = true;
        continue;
      end
      % The watchdog: a call that has run for the bound is killed.
      [info, err] = stat(job.out);
      if err == 0 && info.size ~= job.size
        running(j).size = info.size;
        running(j).changed = time();
      elseif ~job.killed && time() - job.changed > hangBound
        [open, childPid] = open_call(fileread(job.out));
        if ~isempty(open) && ~isempty(childPid)
          kill(childPid, 9);
          running(j).killed = true;
        end
      end
    end
    running(done) = [];
  end

  printf(['\n%-26s %6s %6s %6s %6s %8s %13s %14s %6s   %8s %9s %8s %9s %9s %7s\n'], ...
         'function', 'calls', 'valid', 'edge', 'hangs', 'crashes', 'no identifier', ...
         'valid refused', 'vague', 'returned', 'id errors', 'other id', 'edge ok', ...
         'slowest s', 'time s');
  faults = 0;
  for r = 1:numel(names)
    t = totals{r};
    printf('%-26s %6d %6d %6d %6d %8d %13d %14d %6d   %8d %9d %8d %9d %9.3f %7.1f\n', ...
           names{r}, calls, t.valid, t.edge, t.hangs, t.crashes, t.noIdentifier, t.refused, ...
           t.vague, t.returned, t.identified, t.foreign, t.edgeReturned, t.slowest, seconds(r));
    faults += t.hangs + t.crashes + t.noIdentifier + t.refused + t.faults;
  end
  for r = 1:numel(names)
    t = totals{r};
    if t.faults > 0
      printf('  %s: %d calls could not be made (faults of the campaign itself)\n', names{r}, ...
             t.faults);
    end
    if ~isempty(t.foreignIds)
      printf('  %s: other identifiers: %s\n', names{r}, strjoin(t.foreignIds, ', '));
    end
    for e = 1:numel(t.examples)
      printf('  %s\n', t.examples{e});
    end
    for e = 1:numel(t.vagueKinds)
      printf('  %s: %d x vague: %s  [hostile_campaign(''call'', ''%s'', %d, %d)]\n', ...
             names{r}, t.vagueCounts(e), t.vagueKinds{e}, names{r}, seed, t.vagueCalls(e));
    end
  end
  printf('total time %.1f s (child time summed per function in the last column)\n', toc(began));
end

function text = ifelse_text(condition, yes, no)
  text = no;
  if condition
    text = yes;
  end
end

function [open, childPid] = open_call(output)
  % The call that began and has not ended, and the child's process id.
  open = [];
  childPid = [];
  lines = strsplit(output, "\n");
  for i = 1:numel(lines)
    line = lines{i};
    if strncmp(line, '@pid ', 5)
      childPid = str2double(line(6:end));
    elseif strncmp(line, '@start ', 7)
      open = str2double(line(8:end));
    elseif strncmp(line, '@end ', 5)
      open = [];
    end
  end
end

function [t, rest] = settle(t, output, status, job, callBound, hangBound, chunkBound, ...
                            routine, seed)
  % Counts a finished child's calls and how it ended; rest is the part of
  % its chunk still to run (empty if none).
  [t, open, finished] = tally(t, output, callBound, routine, seed);
  rest = zeros(0, 3);
  if status == 0 && finished == job.last
    return;
  end
  if ~isempty(open)
    if job.killed
      t.hangs += 1;
      t = example(t, sprintf('hang (killed after %d s)', hangBound), routine, seed, open);
    elseif status == 137 && time() - job.began >= chunkBound - 1
      t.hangs += 1;
      t = example(t, sprintf('hang (child killed after %d s)', chunkBound), routine, seed, open);
    else
      t.crashes += 1;
      t = example(t, sprintf('crash (status %d)', status), routine, seed, open);
    end
    next = open + 1;
  elseif finished >= job.first
    % Died between calls: after the last one that ended, with its outputs.
    t.crashes += 1;
    t = example(t, sprintf('crash after the call ended (status %d)', status), routine, ...
                seed, finished);
    next = finished + 1;
  else
    error('hostile_campaign: a child octave-cli ran no call (status %d):\n%s', status, output);
  end
  if next <= job.last
    rest = [job.r, next, job.last];
  end
end

function [t, open, finished] = tally(t, output, callBound, routine, seed)
  % Adds the child's call lines to the counts; open is the call that began
  % and never ended ([] if none), finished the last call that ended.
  open = [];
  finished = 0;
  lines = strsplit(output, "\n");
  for i = 1:numel(lines)
    line = lines{i};
    if strncmp(line, '@start ', 7)
      open = str2double(line(8:end));
    elseif strncmp(line, '@end ', 5)
      [number, rest] = strtok(line(6:end));
      [seconds, rest] = strtok(rest);
      [kind, rest] = strtok(rest);
      [outcome, rest] = strtok(rest);
      number = str2double(number);
      seconds = str2double(seconds);
      open = [];
      finished = number;
      t.slowest = max(t.slowest, seconds);
      valid = strcmp(kind, 'valid');
      edge = strcmp(kind, 'edge');
      t.valid += valid;
      t.edge += edge;
      if seconds > callBound
        t.hangs += 1;
        t = example(t, sprintf('hang (%.1f s)', seconds), routine, seed, number);
      end
      switch outcome
        case 'ok'
          t.returned += 1;
          t.edgeReturned += edge;
        case 'error'
          t.identified += 1;
          [identifier, detail] = strtok(rest);
          if ~strncmp(identifier, [routine ':'], numel(routine) + 1)
            t.foreign += 1;
            if ~any(strcmp(identifier, t.foreignIds))
              t.foreignIds{end + 1} = identifier;
            end
          else
            t = vague(t, routine, identifier, strtrim(detail), number);
          end
          if valid
            t.refused += 1;
            t = example(t, ['valid call refused: ' strtrim(rest)], routine, seed, number);
          end
        case 'noid'
          t.noIdentifier += 1;
          t = example(t, ['error without identifier: ' strtrim(rest)], routine, seed, number);
        otherwise
          t.faults += 1;
          t = example(t, ['campaign fault: ' strtrim(rest)], routine, seed, number);
      end
    end
  end
end

function t = vague(t, routine, identifier, message, number)
  % Counts an error of routine's own whose message does not name the
  % argument (its name, "input N", "argument N" or an option) or does not
  % say what was given ("got ...", "its entry ... is ..."). Errors about the
  % argument count, the data as a whole or memory need neither; 'failed'
  % is the core refusing what the checks let through.
  reason = identifier(numel(routine) + 2:end);
  if any(strcmp(reason, {'wrongInputCount', 'wrongOutputCount', 'degenerate', 'noModel', ...
                         'noHypothesisAccepted', 'outOfMemory'}))
    return;
  end
  text = message;
  if strncmp(text, [routine ': '], numel(routine) + 2)
    text = text(numel(routine) + 3:end);
  end
  % (Octave's regexp reads \< and \> as word boundaries, \b as a backspace.)
  named = ~isempty(regexp(text, ['\(input \d+\)|\<argument \d+|\<options?\>|' ...
                                 '\<(points|x1|x2|data|kind|dim|matches)\>'], 'once'));
  given = ~isempty(regexp(text, '\<got\>|\<is\>|^unknown option ''', 'once')) || ...
          strcmp(reason, 'missingOption');
  if strcmp(reason, 'failed')
    why = 'refused by the core after the checks';
  elseif ~named
    why = 'names no argument';
  elseif ~given
    why = 'does not say what was given';
  else
    return;
  end
  t.vague += 1;
  kind = sprintf('%s (%s: %s)', why, identifier, regexprep(text, '\d+(\.\d+)?(e[-+]?\d+)?', 'N'));
  e = find(strcmp(kind, t.vagueKinds));
  if isempty(e)
    t.vagueKinds{end + 1} = kind;
    t.vagueCounts(end + 1) = 1;
    t.vagueCalls(end + 1) = number;
  else
    t.vagueCounts(e) += 1;
  end
end

function t = example(t, what, routine, seed, number)
  % Keeps the first few offending calls, with how to make each again.
  if numel(t.examples) < 10
    t.examples{end + 1} = sprintf(['%s call %d: %s  ' ...
                                   '[hostile_campaign(''call'', ''%s'', %d, %d)]'], ...
                                  routine, number, what, routine, seed, number);
  end
end

function s = quote(text)
  s = ["'" strrep(text, "'", "'\\''") "'"];
end

% ------------------------------------------------------------- the child

function run_child(routine, seed, first, last)
  printf('@pid %d\n', getpid());
  kinds = {'hostile', 'valid', 'edge'};
  for i = first:last
    printf('@start %d\n', i);
    fflush(stdout);
    started = tic;
    try
      [~, args, nout, kind] = make_call(routine, seed, i);
    catch err
      printf('@end %d %.4f hostile fault making the call: %s\n', i, toc(started), ...
             strrep(err.message, "\n", ' '));
      fflush(stdout);
      continue;
    end
    out = cell(1, nout);
    outcome = 'ok';
    try
      evalc('[out{:}] = feval(routine, args{:});');
    catch err
      if isempty(err.identifier)
        outcome = ['noid ' err.message];
      else
        outcome = ['error ' err.identifier ' ' err.message];
      end
    end
    printf('@end %d %.4f %s %s\n', i, toc(started), kinds{kind + 1}, ...
           strrep(outcome, "\n", ' '));
    fflush(stdout);
  end
end

% ------------------------------------------------------------- the calls

function [routine, args, nout, kind] = make_call(routine, seed, number)
  % Call `number` of `routine`; kind is 0 for a hostile call, 1 for a valid
  % one, 2 for valid arguments with hostile data. For the four core
  % plug-ins: a valid call, then with probability 0.9 one to three mutations
  % of it.
  r = find(strcmp(routines(), routine));
  state = mod(seed * 7919 + r * 1000003 + number * 104729, 2^32);
  rand('twister', state);
  randn('twister', state);
  if r > 4
    [args, nout, kind] = estimator_call(routine);
    return;
  end
  p = random_problem();
  [args, roles, nout] = valid_arguments(routine, p);
  kind = double(rand() >= 0.9);
  if ~kind
    for j = 1:randi(3)
      [args, nout] = mutate(args, roles, nout, p);
    end
  end
end

function p = random_problem()
  % Finite data that the plug-ins must take: carriers of ordinary size,
  % positive definite covariances, point numbers in range (some with
  % fractions), nonzero finite bandwidths and scalars in range.
  p.m = randi(5);
  p.k = randi(p.m);
  p.f = randi(3);
  p.n = randi(40);
  p.h = randi(4);
  p.D = randi(12);
  p.X = randn(p.m, p.n * p.f) * 10^(4 * rand() - 2);
  if rand() < 0.3   % a model with inliers
    inl = rand(1, p.n * p.f) < 0.6;
    p.X(end, inl) = 0.5 + 1e-3 * randn(1, sum(inl));
  end
  p.H = randi(p.n, p.h, p.D) + 0.9 * (rand() < 0.2) * rand(p.h, p.D);
  p.useCovariances = rand() < 0.5;
  p.C = zeros(p.m, p.m, p.n * p.f);
  for c = 1:p.n * p.f
    A = randn(p.m);
    p.C(:, :, c) = (A * A' + 0.1 * eye(p.m)) * 1e-4;
  end
  p.bw = (0.05 + rand(p.k, 1)) .* sign(rand(p.k, 1) - 0.2);
  if p.useCovariances
    p.bw = 1 + 5 * rand(p.k, 1);
  end
  kernels = {'Epanechnikov', 'Gaussian', 'Tukey'};
  p.kernel = kernels{randi(3)};
  [p.theta, ~] = qr(randn(p.m, p.k), 0);
  p.alpha = randn(p.k, 1);
  p.offset = 2 * rand() - 0.5;
  p.fraction = rand();
end

function f = random_flag()
  flags = {0, 1, true, false, NaN, -0, 0.5};
  f = flags{randi(numel(flags))};
end

function [args, roles, nout] = valid_arguments(routine, p)
  % The arguments, the role of each (which mutations fit it) and a valid
  % number of outputs.
  switch routine
    case 'robustFit_mex'
      args = {p.X, p.m, p.k, p.H, p.C, p.bw, p.kernel, p.f, p.h, random_flag(), ...
              rand() < 0.3, p.useCovariances};
      roles = {'carriers', 'm', 'k', 'subsets', 'cov', 'bw', 'kernel', 'f', 'h', 'flag', ...
               'flag', 'flag'};
      nout = randi([0 5]);
    case 'separateInliers_mex'
      args = {p.X, p.theta, p.C, p.alpha, p.bw, p.f, p.kernel, p.useCovariances};
      roles = {'carriers', 'theta', 'cov', 'alpha', 'bw', 'f', 'kernel', 'flag'};
      nout = randi([0 1]);
    case 'inlierRatio_mex'
      args = {p.X, p.m, p.k, p.H, p.f, p.C, p.h, random_flag(), p.offset, p.useCovariances};
      roles = {'carriers', 'm', 'k', 'subsets', 'f', 'cov', 'h', 'flag', 'offset', 'flag'};
      nout = randi([0 1]);
    case 'bandFromRatio_mex'
      args = {p.X, p.m, p.k, p.fraction, p.H(:, 1), p.f, p.C, p.h, random_flag(), ...
              p.useCovariances};
      roles = {'carriers', 'm', 'k', 'fraction', 'subsets', 'f', 'cov', 'h', 'flag', 'flag'};
      nout = randi([0 2]);
  end
  if ~p.useCovariances && rand() < 0.5
    args{strcmp(roles, 'cov')} = [];   % unused covariances may be empty
  end
end

function [args, nout] = mutate(args, roles, nout, p)
  if isempty(args)
    return;
  end
  i = randi(numel(args));
  a = args{i};
  role = 'extra';
  if i <= numel(roles)
    role = roles{i};
  end
  switch randi(5)
    case 1   % the count of inputs or outputs
      switch randi(3)
        case 1
          args = args(1:randi(numel(args)) - 1);
        case 2
          args = [args, repmat({1}, 1, randi(3))];
        case 3
          nout = nout + randi(3);
      end
      return;
    case 2   % the class
      choices = {@() single(a), @() int32(a), @() uint8(a), @() 'text', @() {a}, ...
                 @() struct('a', 1), @() complex(double(a), 1), @() sparse(double(a(:, :))), ...
                 @() @sin, @() true, @() logical(a), @() char(a)};
      args{i} = safe(choices{randi(numel(choices))}, a);
    case 3   % the shape
      choices = {@() [], @() a', @() a(:, 1:end - 1), @() a(1:end - 1, :), @() repmat(a, 2, 1), ...
                 @() cat(3, a, a), @() zeros(0, 3), @() a(:), @() a(:)', @() [a, a]};
      args{i} = safe(choices{randi(numel(choices))}, a);
    case 4   % the value
      args{i} = safe(@() hostile_value(role, a, p), a);
    case 5   % the data
      args{i} = safe(@() hostile_data(a), a);
  end
end

function v = safe(make, a)
  % A mutation that does not apply to this argument leaves it as it was.
  try
    v = make();
  catch
    v = a;
  end
end

function v = hostile_value(role, a, p)
  numbers = [0, -1, -0, NaN, Inf, -Inf, 0.5, 0.999, 1e10, 2^31, 2^31 - 1, 2^53, 1e300, ...
             4.9e-324, -2^31, p.n, p.n + 1, p.m + 1];
  switch role
    case 'kernel'
      names = {'epanechnikov', 'Gaussian ', ' Tukey', '', 'Gauss', 'TUKEY', ...
               ['Tukey' char(0)], repmat('x', 1, 40), 'Epanechnikov', ['Gaussian'; 'Gaussian']};
      v = names{randi(numel(names))};
    case {'subsets', 'carriers', 'cov', 'theta', 'alpha', 'bw'}
      v = a;
      if isempty(v)
        v = numbers(randi(numel(numbers)));
      else
        v(randi(numel(v))) = numbers(randi(numel(numbers)));
      end
    otherwise
      v = numbers(randi(numel(numbers)));
  end
end

function v = hostile_data(a)
  % Hostile numbers in an otherwise well-formed array.
  v = a;
  if ~isnumeric(v) || isempty(v)
    return;
  end
  v = double(v);
  switch randi(7)
    case 1
      v = v * 1e300;
    case 2
      v = v * 1e-300;
    case 3
      v = v * 1e-310;   % denormals
    case 4
      v(:) = v(1);       % all equal
    case 5
      bad = [Inf, -Inf, NaN];
      for j = 1:randi(3)
        v(randi(numel(v))) = bad(randi(3));
      end
    case 6
      v(:) = 0;
    case 7
      v = -v;            % e.g. negative definite covariances
  end
end

% -------------------------------------------- the estimators' calls

function [args, nout, kind] = estimator_call(routine)
  % A call of an estimator function or of their gateway: 10 % valid, 15 %
  % valid arguments with hostile data, the rest one to three mutations of a
  % valid call (a third of them with hostile data too).
  u = rand();
  kind = 0;
  if u >= 0.9
    kind = 1;
  elseif u >= 0.75
    kind = 2;
  end
  types = {'hyperplane', 'subspace', 'homography', 'fundamental', 'multiple'};
  switch routine
    case 'robustEstimate_mex'
      type = types{randi(5)};
    case 'fitHyperplaneRobust'
      type = 'hyperplane';
    case 'fitSubspaceRobust'
      type = 'subspace';
    case 'estimateHomographyRobust'
      type = 'homography';
    case 'estimateFundamentalRobust'
      type = 'fundamental';
    case 'fitMultipleRobust'
      type = 'multiple';
  end
  model = type;
  if strcmp(type, 'multiple')
    model = types{randi(4)};
  end
  p = estimator_problem(model, strcmp(type, 'multiple'));
  if kind == 2 || (kind == 0 && rand() < 0.3)
    p = hostile_points(p);
  end
  c = valid_estimator_call(routine, type, p);
  if kind == 0
    for j = 1:randi(3)
      c = mutate_estimator(c, p);
    end
  end
  args = assemble(c);
  nout = c.nout;
end

function p = estimator_problem(model, multiple)
  % Points (or matches) with one structure, or two to three for fitMultiple,
  % and up to 40 % outliers; p.h is the size of a minimal subset.
  p.model = model;
  p.multiple = multiple;
  structures = 1 + multiple * randi(2);
  p.a = zeros(0, 2);
  p.b = zeros(0, 2);
  switch model
    case {'hyperplane', 'subspace'}
      p.d = randi([2 5]);
      p.dim = p.d - 1;
      if strcmp(model, 'subspace')
        p.dim = randi(p.d - 1);
      end
      p.h = p.dim + 1;
      scale = 10^(2 * rand() - 1);
      p.noise = 0.002 * scale;
      p.a = zeros(0, p.d);
      for s = 1:structures
        n = randi([30 90]);
        [B, ~] = qr(randn(p.d));
        x0 = randn(1, p.d) * scale;
        p.a = [p.a; rand(n, p.dim) * scale * B(:, 1:p.dim)' + x0 + p.noise * randn(n, p.d)];
      end
      outliers = round(rows(p.a) * 0.6 * rand());
      lo = min(p.a, [], 1);
      hi = max(p.a, [], 1);
      p.a = [p.a; lo + (hi - lo) .* rand(outliers, p.d)];
      p.a = p.a(randperm(rows(p.a)), :);
    case 'homography'
      p.d = 4;
      p.dim = 1;
      p.h = 4;
      p.noise = 0.5;
      for s = 1:structures
        n = randi([30 90]);
        x1 = 1000 * rand(n, 2);
        H = [1 + 0.1 * randn(), 0.1 * randn(), 50 * randn();
             0.1 * randn(), 1 + 0.1 * randn(), 50 * randn();
             1e-4 * randn(), 1e-4 * randn(), 1];
        q = [x1, ones(n, 1)] * H';
        p.a = [p.a; x1];
        p.b = [p.b; q(:, 1:2) ./ q(:, 3) + p.noise * randn(n, 2)];
      end
      [p.a, p.b] = with_outliers(p.a, p.b);
    case 'fundamental'
      p.d = 4;
      p.dim = 1;
      p.h = 8;
      p.noise = 0.5;
      K = [800 0 500; 0 800 500; 0 0 1];
      for s = 1:structures
        n = randi([30 90]);
        X = [4 * rand(n, 2) - 2, 6 + 4 * rand(n, 1)];
        w = 0.1 * randn(3, 1);
        W = [0 -w(3) w(2); w(3) 0 -w(1); -w(2) w(1) 0];
        R = expm(W);
        t = [-0.6; 0.1 * randn(2, 1)];
        p1 = X * K';
        p2 = (X * R' + t') * K';
        p.a = [p.a; p1(:, 1:2) ./ p1(:, 3) + p.noise * randn(n, 2)];
        p.b = [p.b; p2(:, 1:2) ./ p2(:, 3) + p.noise * randn(n, 2)];
      end
      [p.a, p.b] = with_outliers(p.a, p.b);
  end
  p = with_data(p);
end

function [a, b] = with_outliers(a, b)
  outliers = round(rows(a) * 0.6 * rand());
  a = [a; 1000 * rand(outliers, 2)];
  b = [b; 1000 * rand(outliers, 2)];
  order = randperm(rows(a));
  a = a(order, :);
  b = b(order, :);
end

function p = with_data(p)
  % fitMultipleRobust's data: the points, or the matches side by side.
  p.data = p.a;
  if any(strcmp(p.model, {'homography', 'fundamental'}))
    p.data = [p.a, p.b];
  end
end

function p = hostile_points(p)
  % Valid arguments, hostile numbers: equal, collinear, repeated, few,
  % huge, tiny or denormal points.
  twoView = any(strcmp(p.model, {'homography', 'fundamental'}));
  n = rows(p.a);
  switch randi(13)
    case 1    % all points equal
      p.a = repmat(p.a(1, :), n, 1);
      if twoView
        p.b = repmat(p.b(1, :), n, 1);
      end
    case 2    % all points on one line
      t = randn(n, 1);
      p.a = p.a(1, :) + t * randn(1, columns(p.a));
      if twoView && rand() < 0.5
        p.b = p.b(1, :) + t * randn(1, 2);
      end
    case 3    % every point twice or more
      copies = repelem(1:n, randi([2 3]));
      p.a = p.a(copies, :);
      p.b = p.b(copies(copies <= rows(p.b)), :);
    case 4
      p.a = p.a * 1e300;
      p.b = p.b * 1e300;
    case 5    % largest coordinate 1e154 or 1e150, about the root of realmax
      scale = [1e154, 1e150](randi(2));
      p.a = p.a * (scale / (max([abs(p.a(:)); 0]) + realmin));
      if rand() < 0.5
        p.b = p.b * (scale / (max([abs(p.b(:)); 0]) + realmin));
      end
    case 6
      p.a = p.a * 1e-300;
      p.b = p.b * 1e-300;
    case 7    % denormals
      p.a = p.a * 1e-310;
      p.b = p.b * 1e-310;
    case 8    % far from the origin
      p.a = p.a + 1e12;
      p.b = p.b + 1e12 * (rand() < 0.5);
    case 9    % a minimal subset, one point less, or none
      keep = max(p.h - randi([0 1]) * (rand() < 0.5) - (rand() < 0.1) * p.h, 0);
      keep = min(keep, n);
      p.a = p.a(1:keep, :);
      p.b = p.b(1:min(keep, rows(p.b)), :);
    case 10
      p.a(:) = 0;
      p.b(:) = 0;
    case 11   % a coarse grid: many repeated points
      p.a = round(3 * p.a / (max([abs(p.a(:)); 0]) + realmin));
      p.b = round(3 * p.b / (max([abs(p.b(:)); 0]) + realmin));
    case 12   % a few points far away among ordinary ones
      far = randperm(n, min(n, randi(3)));
      p.a(far, :) = 1e300 * sign(randn(numel(far), columns(p.a)));
    case 13
      p.a(:) = realmax * sign(randn(size(p.a)));
  end
  p = with_data(p);
end

function c = valid_estimator_call(routine, type, p)
  % The call as positional arguments, option names and values, and the
  % number of outputs; assemble() makes the argument list.
  c.gateway = strcmp(routine, 'robustEstimate_mex');
  c.override = {};
  c.cut = Inf;
  c.extra = {};
  c.nout = randi([0 3]);
  if c.gateway
    switch type
      case 'hyperplane'
        c.front = {type, p.a, []};
        c.roles = {'gkind', 'points', 'third'};
      case 'subspace'
        c.front = {type, p.a, p.dim};
        c.roles = {'gkind', 'points', 'dim'};
      case {'homography', 'fundamental'}
        c.front = {type, p.a, p.b};
        c.roles = {'gkind', 'points', 'points'};
      case 'multiple'
        c.front = {type, p.data, p.model};
        c.roles = {'gkind', 'points', 'kind'};
    end
  else
    switch type
      case {'hyperplane'}
        c.front = {p.a};
        c.roles = {'points'};
      case 'subspace'
        c.front = {p.a, p.dim};
        c.roles = {'points', 'dim'};
      case {'homography', 'fundamental'}
        c.front = {p.a, p.b};
        c.roles = {'points', 'points'};
      case 'multiple'
        model = p.model;
        if rand() < 0.3
          model = upper(model);
        end
        c.front = {model, p.data};
        c.roles = {'kind', 'points'};
    end
  end
  names = {'NoiseSigma', 'Bandwidth', 'Kernel', 'MaxNumTrials', 'Confidence', 'Refine', ...
           'Polish', 'Seed', 'Verbose', 'NumThreads'};
  if p.multiple
    names = [names, {'MaxModels', 'MinInliers'}];
  end
  c.names = {};
  c.values = {};
  for i = 1:numel(names)
    if rand() < 0.25
      c.names{end + 1} = names{i};
      c.values{end + 1} = valid_option(names{i}, p, c.gateway);
    end
  end
  if p.multiple && strcmp(p.model, 'subspace')
    c.names{end + 1} = 'Dimension';
    c.values{end + 1} = p.dim;
  end
  if ~c.gateway
    % Names in any letter case.
    for i = 1:numel(c.names)
      switch randi(6)
        case 1
          c.names{i} = lower(c.names{i});
        case 2
          c.names{i} = upper(c.names{i});
      end
    end
  end
end

function v = valid_option(name, p, gateway)
  switch name
    case 'NoiseSigma'
      v = (rand() < 0.5) * p.noise * (0.5 + rand());
    case 'Bandwidth'
      v = (rand() < 0.5) * 3 * p.noise * (0.5 + rand());
    case 'Kernel'
      kernels = {'Epanechnikov', 'Gaussian', 'Tukey'};
      v = kernels{randi(3)};
      if ~gateway && rand() < 0.5
        v = lower(v);
      end
    case 'MaxNumTrials'
      v = randi([20 2000]);
    case 'Confidence'
      v = 50 + 49.99 * rand();
    case {'Refine', 'Polish', 'Verbose'}
      choices = {true, false, 0, 1};
      v = choices{randi(4)};
      if strcmp(name, 'Verbose') && rand() < 0.8
        v = false;
      end
    case 'Seed'
      choices = {randi([0 2^31]), 0, 2^53};
      v = choices{randi(3)};
    case 'NumThreads'
      choices = {0, 1, 2, 3, 8, 15, 32};
      v = choices{randi(numel(choices))};
    case 'MaxModels'
      v = randi([0 3]);
    case 'MinInliers'
      choices = {0, 10, 20};
      v = choices{randi(3)};
  end
end

function args = assemble(c)
  if c.gateway
    opts = struct();
    for i = 1:numel(c.names)
      opts.(c.names{i}) = c.values{i};
    end
    args = [c.front, {opts}];
    if ~isempty(c.override)
      args{4} = c.override{1};
    end
  else
    pairs = [c.names; c.values];
    args = [c.front, pairs(:)'];
  end
  args = [args(1:min(end, c.cut)), c.extra];
end

function c = mutate_estimator(c, p)
  i = randi(max(numel(c.front), 1));
  a = [];
  if i <= numel(c.front)
    a = c.front{i};
  end
  switch randi(8)
    case 1   % the count of inputs or outputs
      switch randi(4)
        case 1
          c.cut = randi(max(numel(assemble(c)), 1)) - 1;
        case 2
          extras = {{1}, {'Seed'}, {'Seed', 1, 'Kernel'}, {[], []}, {p.a}};
          c.extra = extras{randi(numel(extras))};
        case 3
          c.nout = c.nout + randi(3);
        case 4
          c.front = c.front(1:i - 1);
          c.roles = c.roles(1:i - 1);
          if isempty(c.front)
            c.front = {};
            c.roles = {};
          end
      end
    case 2   % the class
      choices = {@() single(a), @() int32(a), @() uint8(a), @() int64(a), @() int8(a), ...
                 @() 'text', @() {a}, @() struct('a', a), @() complex(double(a), 1), ...
                 @() complex(double(a), 0), @() sparse(double(a)), @() @sin, @() true, ...
                 @() logical(a), @() char(a), @() uint64(a), @() num2cell(a)};
      c.front{i} = safe(choices{randi(numel(choices))}, a);
    case 3   % the shape
      choices = {@() [], @() a', @() a(:, 1:end - 1), @() [a, a(:, 1)], @() a(1:end - 1, :), ...
                 @() a(1:min(3, end), :), @() zeros(0, columns(a)), @() zeros(rows(a), 0), ...
                 @() cat(3, a, a), @() a(:), @() a(:)', @() repmat(a, 2, 1), @() a(1, :), ...
                 @() zeros(0, 0, 3), @() a(:, [1 1:end])};
      c.front{i} = safe(choices{randi(numel(choices))}, a);
    case 4   % non-finite entries
      if isnumeric(a) && ~isempty(a)
        bad = [Inf, -Inf, NaN];
        for j = 1:randi(3)
          a(randi(numel(a))) = bad(randi(3));
        end
        c.front{i} = a;
      end
    case 5   % an option name
      if c.gateway
        names = {'seed', 'Seeds', 'Foo', 'NOISESIGMA', 'Dimension', 'MaxModels', 'MinInliers', ...
                 'Kernel', 'Confidence'};
      else
        names = {'Foo', 'seed ', ' Seed', 'Seeds', 'See', '', 'NoiseSigma_', 3, {'Seed'}, ...
                 ['Seed'; 'Seed'], ['Seed' char(0)], 'Dimension', 'MaxModels', 'MinInliers', ...
                 true, @sin, repmat('x', 1, 1000), 'Kernel', int8(1), "Seed"'};
      end
      name = names{randi(numel(names))};
      if ~isempty(c.names) && rand() < 0.5
        c.names{randi(numel(c.names))} = name;
      else
        c.names{end + 1} = name;
        c.values{end + 1} = 1;
      end
    case 6   % an option value
      optionNames = {'NoiseSigma', 'Bandwidth', 'Kernel', 'MaxNumTrials', 'Confidence', ...
                     'Refine', 'Polish', 'Seed', 'Verbose', 'NumThreads', 'MaxModels', ...
                     'MinInliers', 'Dimension'};
      value = hostile_option_value(p);
      if ~isempty(c.names) && rand() < 0.5
        c.values{randi(numel(c.values))} = value;
      else
        c.names{end + 1} = optionNames{randi(numel(optionNames))};
        c.values{end + 1} = value;
      end
    case 7   % the kind or dimension argument
      j = find(ismember(c.roles, {'gkind', 'kind', 'dim', 'third'}));
      if ~isempty(j)
        j = j(randi(numel(j)));
        texts = {'Hyperplane', 'line', 'multiple', '', 'hyperplane ', ['hyperplane' char(0)], ...
                 ['hyperplane'; 'hyperplane'], {'hyperplane'}, 'subspace', 'homography', ...
                 'fundamental', 'hyperplanes and more', repmat('h', 1, 200), 3, [], ...
                 ('hyperplane')', "HOMOGRAPHY"};
        numbers = {0, -1, p.d, p.d - 1, p.d + 1, 1.5, NaN, Inf, -Inf, 1e300, 2^31, int8(1), ...
                   true, 1 + 1i, sparse(1), [1 2], [], '1', {1}, single(1), 2^53, uint64(1)};
        if any(strcmp(c.roles{j}, {'gkind', 'kind'})) || rand() < 0.3
          c.front{j} = texts{randi(numel(texts))};
        else
          c.front{j} = numbers{randi(numel(numbers))};
        end
      end
    case 8   % the gateway's options argument, or hostile data
      if c.gateway && rand() < 0.5
        choices = {1, 'options', {}, struct('Seed', {1, 2}), [], struct([]), ...
                   struct('Seed', {{}}), true, @sin, {struct()}, zeros(1, 0)};
        c.override = choices(randi(numel(choices)));
      else
        c.front{i} = safe(@() hostile_data(a), a);
      end
  end
end

function v = hostile_option_value(p)
  values = {-1, -0, 0, 0.5, 1, 1.5, NaN, Inf, -Inf, 1e300, -1e300, 2^31 - 1, 2^31, 2^53, ...
            2^53 + 2, 2^64, 4.9e-324, 99.999999, 100, 1e-300, 1 + 1i, sparse(1), int8(5), ...
            uint64(18446744073709551615), int32(-3), single(2), true, false, 'text', '', ...
            'Gaussian', 'gaussian', 'TUKEY', {1}, struct('a', 1), [], [1 2], zeros(0, 1), ...
            @sin, NaN(2), p.d, p.d + 1, 'Epanechnikov ', ['Tukey' char(0)], 1e6, 255};
  v = values{randi(numel(values))};
end
