function varargout = hostile_campaign(varargin)
  % Hostile-call campaign: a measurement, not a test. It makes `calls`
  % random calls to each plug-in (default 10^4; about 10 % valid, the rest
  % with wrong argument counts, classes, shapes and values, or hostile data)
  % and prints, per plug-in, how many calls hung, crashed the process,
  % raised an error without an identifier, or were valid and refused.
  %
  % Run it with the wrapper beside it (from the checkout, after a build):
  %   tests/hostile/hostile_campaign.sh [mex-folder] [calls] [seed]
  % (defaults build/mex, 10000, 1), or in octave-cli with the plug-ins and
  % this folder on the path: hostile_campaign(calls, seed).
  %
  % The calls run in child octave-cli processes, CHUNK calls per child,
  % under `timeout -s KILL`. A child prints a line before and after each
  % call, so a child that was killed (a hang) or died (a crash) names the
  % call that never ended; the campaign counts it and goes on with the next
  % call in a new child. A call that ended after more than CALL_BOUND
  % seconds counts as a hang too. Call i of a plug-in is drawn from its own
  % seed, so any call can be made again on its own:
  %   [routine, args, nout] = hostile_campaign('call', 'robustFit_mex', seed, i);
  %   [out{1:nout}] = feval(routine, args{:});
  if nargin > 0 && ischar(varargin{1})
    switch varargin{1}
      case 'child'
        run_child(varargin{2:end});
      case 'call'
        [varargout{1:3}] = make_call(varargin{2:end});
    end
    return;
  end
  calls = 10000;
  seed = 1;
  if nargin > 0
    calls = varargin{1};
  end
  if nargin > 1
    seed = varargin{2};
  end
  run_campaign(calls, seed);
end

function names = routines()
  names = {'robustFit_mex', 'separateInliers_mex', 'inlierRatio_mex', 'bandFromRatio_mex'};
end

% ------------------------------------------------------------ the parent

function run_campaign(calls, seed)
  CHUNK = 500;          % calls per child process
  CHUNK_BOUND = 60;     % seconds for one child (it needs a few)
  CALL_BOUND = 20;      % seconds for one call
  mexDir = fileparts(which('robustFit_mex'));
  here = fileparts(mfilename('fullpath'));
  if isempty(mexDir)
    error('hostile_campaign: the plug-ins are not on the path');
  end
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  if ~exist(octave, 'file')
    octave = 'octave-cli';
  end
  printf('%d calls per plug-in, seed %d, plug-ins from %s\n', calls, seed, mexDir);
  began = tic;
  names = routines();
  rows = {};
  for r = 1:numel(names)
    routine = names{r};
    t = struct('valid', 0, 'returned', 0, 'identified', 0, 'hangs', 0, 'crashes', 0, ...
               'noIdentifier', 0, 'refused', 0, 'faults', 0, 'slowest', 0, ...
               'examples', {{}});
    routineBegan = tic;
    next = 1;
    while next <= calls
      last = min(next + CHUNK - 1, calls);
      command = sprintf(['timeout -s KILL %d %s --no-gui --no-history --norc --quiet ' ...
                         '--path %s --path %s --eval %s 2>/dev/null'], ...
                        CHUNK_BOUND, quote(octave), quote(mexDir), quote(here), ...
                        quote(sprintf('hostile_campaign("child", "%s", %d, %d, %d)', ...
                                      routine, seed, next, last)));
      [status, output] = system(command);
      [t, open, finished] = tally(t, output, CALL_BOUND, routine, seed);
      if status == 0 && finished == last
        next = last + 1;
      elseif ~isempty(open)
        if status == 137
          t.hangs += 1;
          t = example(t, sprintf('hang (killed after %d s)', CHUNK_BOUND), routine, seed, open);
        else
          t.crashes += 1;
          t = example(t, sprintf('crash (status %d)', status), routine, seed, open);
        end
        next = open + 1;
      elseif finished >= next
        % Died between calls: after the last one that ended, with its outputs.
        t.crashes += 1;
        t = example(t, sprintf('crash after the call ended (status %d)', status), routine, ...
                    seed, finished);
        next = finished + 1;
      else
        error('hostile_campaign: a child octave-cli ran no call (status %d):\n%s', status, output);
      end
    end
    rows{end + 1} = {routine, calls, t, toc(routineBegan)};
  end

  printf(['\n%-20s %6s %6s %6s %8s %13s %14s   %8s %9s %9s %7s\n'], 'plug-in', 'calls', ...
         'valid', 'hangs', 'crashes', 'no identifier', 'valid refused', 'returned', ...
         'id errors', 'slowest s', 'time s');
  for r = 1:numel(rows)
    [routine, n, t, seconds] = rows{r}{:};
    printf('%-20s %6d %6d %6d %8d %13d %14d   %8d %9d %9.3f %7.1f\n', routine, n, t.valid, ...
           t.hangs, t.crashes, t.noIdentifier, t.refused, t.returned, t.identified, t.slowest, ...
           seconds);
  end
  for r = 1:numel(rows)
    t = rows{r}{3};
    if t.faults > 0
      printf('  %s: %d calls could not be made (faults of the campaign itself)\n', rows{r}{1}, ...
             t.faults);
    end
    for e = 1:numel(t.examples)
      printf('  %s\n', t.examples{e});
    end
  end
  printf('total time %.1f s\n', toc(began));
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
      [outcome, detail] = strtok(rest);
      number = str2double(number);
      seconds = str2double(seconds);
      detail = strtrim(detail);
      open = [];
      finished = number;
      t.slowest = max(t.slowest, seconds);
      valid = strcmp(kind, 'valid');
      t.valid += valid;
      if seconds > callBound
        t.hangs += 1;
        t = example(t, sprintf('hang (%.1f s)', seconds), routine, seed, number);
      end
      switch outcome
        case 'ok'
          t.returned += 1;
        case 'error'
          t.identified += 1;
          if valid
            t.refused += 1;
            t = example(t, ['valid call refused: ' detail], routine, seed, number);
          end
        case 'noid'
          t.noIdentifier += 1;
          t = example(t, ['error without identifier: ' detail], routine, seed, number);
        otherwise
          t.faults += 1;
          t = example(t, ['campaign fault: ' detail], routine, seed, number);
      end
    end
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
  for i = first:last
    printf('@start %d\n', i);
    fflush(stdout);
    started = tic;
    try
      [~, args, nout, valid] = make_call(routine, seed, i);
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
    kinds = {'hostile', 'valid'};
    printf('@end %d %.4f %s %s\n', i, toc(started), kinds{valid + 1}, ...
           strrep(outcome, "\n", ' '));
    fflush(stdout);
  end
end

% ------------------------------------------------------------- the calls

function [routine, args, nout, valid] = make_call(routine, seed, number)
  % Call `number` of `routine`: a valid call, then with probability 0.9 one
  % to three mutations of it.
  r = find(strcmp(routines(), routine));
  state = mod(seed * 7919 + r * 1000003 + number * 104729, 2^32);
  rand('twister', state);
  randn('twister', state);
  p = random_problem();
  [args, roles, nout] = valid_arguments(routine, p);
  valid = rand() >= 0.9;
  if ~valid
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
