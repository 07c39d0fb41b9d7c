function run_estimators(dataDir, outDir, repeats)
% RUN_ESTIMATORS  Run the project's estimators on every benchmark data set
% and leave their estimates for score.py.
%   run_estimators(dataDir, outDir, repeats)
% Each data set (listed in dataDir/index.txt) goes to one call with default
% options, given only the observations:
%   line2d, plane3d   fitHyperplaneRobust(points)
%   subspace          fitSubspaceRobust(points, subspaceDim)
%   homography        estimateHomographyRobust(x1, x2)
%   fundamental       estimateFundamentalRobust(x1, x2)
% The call runs once to warm up, then `repeats` times under tic/toc. The
% estimate of the last run goes to outDir/<set>/: mask.txt (n x 1, 0/1),
% times.txt (wall seconds per run) and the model (normal.txt and offset.txt;
% basis.txt, normals.txt and point.txt; H.txt; F.txt). A call that fails
% leaves error.txt instead, and the run goes on. outDir/octave.txt says
% which Octave and BLAS ran and where each estimator was found.
  if nargin < 3
    repeats = 5;
  end
  ensure_dir(outDir);
  write_text(fullfile(outDir, 'octave.txt'), octave_facts());
  names = strsplit(strtrim(fileread(fullfile(dataDir, 'index.txt'))));
  for i = 1:numel(names)
    setDir = fullfile(dataDir, names{i});
    resultDir = fullfile(outDir, names{i});
    clear_dir(resultDir);                       % no stale estimate from an earlier run
    [fname, args, matrixFile] = estimator_call(setDir);
    try
      [model, inliers, times] = time_calls(fname, args, repeats);
      write_estimate(resultDir, model, inliers, times, matrixFile);
      printf('%-20s %-26s median %8.2f ms, %d inliers\n', names{i}, fname, ...
             1e3 * median(times), nnz(inliers));
    catch err
      write_text(fullfile(resultDir, 'error.txt'), ...
                 strtrim(sprintf('%s %s', err.identifier, err.message)));
      printf('%-20s %-26s failed: %s\n', names{i}, fname, err.message);
    end
  end
end

function text = octave_facts()
  lines = {sprintf('Octave %s, BLAS: %s', OCTAVE_VERSION, version('-blas'))};
  for name = {'fitHyperplaneRobust', 'fitSubspaceRobust', 'estimateHomographyRobust', ...
              'estimateFundamentalRobust'}
    where = which(name{1});
    if isempty(where)
      where = 'not on the path';
    end
    lines{end + 1} = sprintf('%s: %s', name{1}, where);
  end
  text = strjoin(lines, "\n");
end

function [fname, args, matrixFile] = estimator_call(setDir)
% The estimator for the set's kind, its inputs read from the set's files,
% and the file for a model that comes as a matrix ('' for a struct).
  meta = read_meta(fullfile(setDir, 'meta.txt'));
  rd = @(f) load(fullfile(setDir, f), '-ascii');
  matrixFile = '';
  switch meta.kind
    case {'line2d', 'plane3d'}
      fname = 'fitHyperplaneRobust';
      args = {rd('points.txt')};
    case 'subspace'
      fname = 'fitSubspaceRobust';
      args = {rd('points.txt'), meta.subspaceDim};
    case 'homography'
      fname = 'estimateHomographyRobust';
      args = {rd('x1.txt'), rd('x2.txt')};
      matrixFile = 'H.txt';
    case 'fundamental'
      fname = 'estimateFundamentalRobust';
      args = {rd('x1.txt'), rd('x2.txt')};
      matrixFile = 'F.txt';
    otherwise
      error('run_estimators:badKind', 'unknown data-set kind ''%s'' in %s', meta.kind, setDir);
  end
end

function [model, inliers, times] = time_calls(fname, args, repeats)
  if ~any(exist(fname) == [2 3 5])
    error('run_estimators:missing', '%s is not on the path', fname);
  end
  estimator = str2func(fname);
  [model, inliers] = estimator(args{:});        % warm-up
  times = zeros(repeats, 1);
  for r = 1:repeats
    t0 = tic;
    [model, inliers] = estimator(args{:});
    times(r) = toc(t0);
  end
end

function write_estimate(resultDir, model, inliers, times, matrixFile)
  write_matrix(fullfile(resultDir, 'mask.txt'), double(logical(inliers(:))), '%d');
  write_matrix(fullfile(resultDir, 'times.txt'), times(:), '%.17g');
  if isstruct(model)
    fields = {'normal', 'offset', 'basis', 'normals', 'point'};
    for f = fields(isfield(model, fields))
      write_matrix(fullfile(resultDir, [f{1} '.txt']), model.(f{1}), '%.17g');
    end
  else
    write_matrix(fullfile(resultDir, matrixFile), model, '%.17g');
  end
end

function meta = read_meta(path)
  meta = struct();
  lines = strsplit(strtrim(fileread(path)), "\n");
  for i = 1:numel(lines)
    [key, rest] = strtok(lines{i});
    value = strtrim(rest);
    number = str2double(value);
    if isnan(number)
      meta.(key) = value;
    else
      meta.(key) = number;
    end
  end
end

function write_matrix(path, a, format)
  fid = fopen(path, 'w');
  if fid < 0
    error('run_estimators:write', 'cannot write %s', path);
  end
  if ~isempty(a)
    fprintf(fid, [strjoin(repmat({format}, 1, columns(a)), ' ') '\n'], a.');
  end
  fclose(fid);
end

function write_text(path, text)
  fid = fopen(path, 'w');
  fprintf(fid, '%s\n', text);
  fclose(fid);
end

function clear_dir(d)
  ensure_dir(d);
  stale = dir(fullfile(d, '*.txt'));
  for i = 1:numel(stale)
    delete(fullfile(d, stale(i).name));
  end
end

function ensure_dir(d)
  if ~exist(d, 'dir')
    [ok, msg] = mkdir(d);
    if ~ok
      error('run_estimators:write', 'cannot create %s: %s', d, msg);
    end
  end
end
