function run_ours(outDir, repeats, useScores, mexDir, threads, fileName)
% RUN_OURS  Run the project's two-view estimators on the problems that
% real.py prep listed, and leave their labels for real.py report.
%   run_ours(outDir, repeats, useScores, mexDir)
%   run_ours(outDir, repeats, useScores, mexDir, threads, fileName)
% outDir/problems.tsv lists the problems; outDir/input/<stem>.txt holds each
% one's matches (x1 y1 x2 y2 distance). Every problem goes to one call with
% default options and 'NumThreads', threads (1 unless given; 0 takes as
% many as the call uses):
%   single, homography    estimateHomographyRobust(x1, x2)
%   single, fundamental   estimateFundamentalRobust(x1, x2)
%   multi                 fitMultipleRobust(kind, [x1 x2])
% With useScores, the calls also get 'MatchScores', -distance (higher is a
% better match), for estimators that accept it. The call runs once to warm
% up, then `repeats` times, each timed by tic/toc around the call alone.
% Writes outDir/fileName (ours.tsv unless given), one row per problem, with the labels of the first
% timed run (0/1 for single, 0..J for multi), the median time, whether all
% runs agreed, the status and the info fields that help diagnose.
%
% Status: 'ok'; 'signalled' when the estimator raised an error with an
% identifier of its own (<function>:<reason>, e.g. :noModel) or returned an
% info.status other than 'ok' (the labels are then all 0); 'error' for any
% other error. A 'MatchScores' option the estimators refuse stops the run.
  if nargin < 5
    threads = 1;
  end
  if nargin < 6
    fileName = 'ours.tsv';
  end
  addpath(mexDir);
  for name = {'estimateHomographyRobust', 'estimateFundamentalRobust', 'fitMultipleRobust'}
    if ~any(exist(name{1}) == [2 3 5])
      error('run_ours:missing', 'run_ours: %s is not on the path (plug-in folder %s)', ...
            name{1}, mexDir);
    end
  end
  problems = read_problems(fullfile(outDir, 'problems.tsv'));
  out = fopen(fullfile(outDir, fileName), 'w');
  fprintf(out, '%s\n', strjoin({'id', 'task', 'status', 'reason', 'warning', 'time_s', ...
                                'same', 'models', 'scale', 'bandwidth', 'threshold', ...
                                'numInliers', 'numTrials', 'labels'}, "\t"));
  for i = 1:numel(problems)
    p = problems(i);
    D = load(fullfile(outDir, 'input', [p.stem '.txt']), '-ascii');
    [fname, args] = call_for(p, D, useScores, threads);
    r = run_problem(fname, args, size(D, 1), repeats);
    % The only option passed beyond 'NumThreads' is 'MatchScores': an
    % estimator that refuses it has not signalled anything about the data.
    if useScores && strcmp(r.status, 'signalled') && ...
       ~isempty(regexp(r.reason, ':(unknownOption|badOptionValue)$', 'once'))
      fclose(out);
      error('run_ours:noMatchScores', ...
            'run_ours: %s refuses ''MatchScores'' (%s); run without --match-scores', ...
            fname, r.message);
    end
    fprintf(out, '%s\t%s\t%s\t%s\t%s\t%.6g\t%d\t%d\t%s\t%s\t%s\t%s\t%s\t%s\n', p.id, p.task, ...
            r.status, clean(r.reason), clean(r.warning), median(r.times), r.same, ...
            numel(r.info), info_field(r.info, 'scale'), info_field(r.info, 'bandwidth'), ...
            info_field(r.info, 'threshold'), info_field(r.info, 'numInliers'), ...
            info_field(r.info, 'numTrials'), joined(r.labels, '%d'));
    printf('ours %-6s %-20s %8.2f ms  %s %s\n', p.task, p.id, 1e3 * median(r.times), ...
           r.status, r.reason);
  end
  fclose(out);
end

function problems = read_problems(path)
  lines = strsplit(strtrim(fileread(path)), "\n");
  keys = strsplit(strtrim(lines{1}), "\t");
  problems = struct('id', {}, 'stem', {}, 'task', {}, 'kind', {});
  for i = 2:numel(lines)
    values = strsplit(strtrim(lines{i}), "\t");
    row = cell2struct(values(:), keys(:), 1);
    problems(end + 1) = struct('id', row.id, 'stem', row.stem, 'task', row.task, 'kind', row.kind);
  end
end

function [fname, args] = call_for(p, D, useScores, threads)
  x1 = D(:, 1:2);
  x2 = D(:, 3:4);
  opts = {'NumThreads', threads};
  if useScores
    opts = [opts, {'MatchScores', -D(:, 5)}];
  end
  if strcmp(p.task, 'multi')
    fname = 'fitMultipleRobust';
    args = [{p.kind, [x1 x2]}, opts];
  elseif strcmp(p.kind, 'homography')
    fname = 'estimateHomographyRobust';
    args = [{x1, x2}, opts];
  else
    fname = 'estimateFundamentalRobust';
    args = [{x1, x2}, opts];
  end
end

function r = run_problem(fname, args, n, repeats)
  % The warm-up call and `repeats` timed ones; the result is the first
  % timed call's, `same` says whether the others gave the same labels.
  estimator = str2func(fname);
  r = struct('status', 'ok', 'reason', '', 'message', '', 'warning', '', ...
             'times', zeros(repeats, 1), ...
             'same', 1, 'info', struct([]), 'labels', zeros(n, 1));
  for k = 0:repeats
    lastwarn('');
    t0 = tic;
    try
      [~, labels, info] = estimator(args{:});
      elapsed = toc(t0);
      [status, reason] = status_of(info);
      message = '';
    catch err
      elapsed = toc(t0);
      labels = zeros(n, 1);
      info = struct([]);
      reason = err.identifier;
      message = err.message;
      if strncmp(err.identifier, [fname ':'], numel(fname) + 1)
        status = 'signalled';
      else
        status = 'error';
        reason = strtrim([err.identifier ' ' err.message]);
      end
    end
    if ~strcmp(status, 'ok')
      labels = zeros(n, 1);
    end
    labels = double(labels(:));
    [wmsg, wid] = lastwarn();
    if k == 0
      continue;                                 % warm-up
    end
    r.times(k) = elapsed;
    if k == 1
      r.status = status;
      r.reason = reason;
      r.message = message;
      r.info = info;
      r.labels = labels;
      if ~isempty(wmsg)
        r.warning = strtrim([wid ' ' wmsg]);
      end
    elseif ~isequal(labels, r.labels) || ~strcmp(status, r.status)
      r.same = 0;
    end
  end
end

function [status, reason] = status_of(info)
  % An estimator that reports failure by a status field instead of an error.
  status = 'ok';
  reason = '';
  if isstruct(info) && ~isempty(info) && isfield(info, 'status')
    s = info(1).status;
    if ~(isempty(s) || (ischar(s) && strcmpi(s, 'ok')))
      status = 'signalled';
      reason = ['status ' clean(num2str(s))];
    end
  end
end

function s = info_field(info, name)
  % The field of every model's info, comma-separated ('-' when absent).
  if isempty(info) || ~isfield(info, name)
    s = '-';
  else
    s = joined(arrayfun(@(x) double(x.(name)), info), '%.6g');
  end
end

function s = joined(values, format)
  s = sprintf([format ','], values);
  s = s(1:end - 1);
  if isempty(s)
    s = '-';
  end
end

function s = clean(s)
  s = regexprep(s, '[\t\r\n]+', ' ');
  if isempty(s)
    s = '-';
  end
end
