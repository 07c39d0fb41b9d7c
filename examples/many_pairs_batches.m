function many_pairs_batches(folder, out_folder, batch, n_batches, kind)
%MANY_PAIRS_BATCHES  Fit one batch of a folder of image pairs, for a shell loop.
%   many_pairs_batches(folder, out_folder, batch, n_batches)
%   many_pairs_batches(folder, out_folder, batch, n_batches, kind)
%
%   Fits a homography (kind 'homography', the default) or a fundamental
%   matrix (kind 'fundamental') to each pair file of batch number batch
%   (1 ... n_batches) of folder: the files *.txt in name order, one match per
%   line, x1 y1 x2 y2 in pixels, lines starting with # being comments (the
%   text files of python/examples/many_pairs_dask.py). Batch b takes files
%   b, b + n_batches, b + 2 n_batches, ... Each fit runs on one thread
%   ('NumThreads', 1) with the default seed: the results are those of one
%   loop over all the files, and those of many_pairs_dask.py, bit for bit.
%
%   Writes, in out_folder (created when missing):
%     batch_BBB.txt  a tab-separated table with a header line: pair, matches,
%                    inliers, scale and threshold in pixels, status (0 a
%                    model, 1 too few matches, 2 no model, 3 the file could
%                    not be read or holds bad numbers), the matrix row by
%                    row (9 numbers, %.17g, NaN without a model) and why no
%                    model was found
%     batch_BBB.mat  names (cell), matrices (3 x 3 x m), inliers (cell of
%                    logical columns), status (m x 1)
%   A pair with no model, or a file that cannot be read, does not stop the
%   batch. With one batch per core, run at once, e.g. 8 of them:
%
%     for b in $(seq 8); do
%       octave-cli --no-history --path build/mex --path examples \
%         --eval "many_pairs_batches('pairs', 'results', $b, 8)" &
%     done; wait
%     cat results/batch_*.txt | awk 'NR == 1 || !/^pair/'   # one table
%
%   In MATLAB with the Parallel Computing Toolbox, the same batches run in
%   a parfor loop: parfor b = 1:8, many_pairs_batches(folder, out, b, 8); end

  if nargin < 5
    kind = 'homography';
  end
  if nargin < 4 || ~ischar(folder) || ~ischar(out_folder) || ~ischar(kind)
    error('many_pairs_batches:badArguments', ...
          'many_pairs_batches(folder, out_folder, batch, n_batches[, kind]): folders as text.');
  end
  if ~(isscalar(n_batches) && n_batches >= 1 && n_batches == fix(n_batches) && ...
       isscalar(batch) && batch >= 1 && batch <= n_batches && batch == fix(batch))
    error('many_pairs_batches:badBatch', ...
          'batch must be a whole number in 1 ... n_batches and n_batches >= 1; got %s of %s.', ...
          mat2str(batch), mat2str(n_batches));
  end
  switch kind
    case 'homography'
      estimate = @estimateHomographyRobust;
    case 'fundamental'
      estimate = @estimateFundamentalRobust;
    otherwise
      error('many_pairs_batches:badKind', ...
            'kind must be ''homography'' or ''fundamental''; got ''%s''.', kind);
  end

  listing = dir(fullfile(folder, '*.txt'));
  names = sort({listing.name});
  names = names(batch:n_batches:end);
  m = numel(names);
  matrices = nan(3, 3, m);
  inliers = cell(m, 1);
  status = zeros(m, 1);
  lines = cell(m, 1);
  start = tic();
  for j = 1:m
    [matrices(:, :, j), inliers{j}, status(j), lines{j}] = ...
        fit_file(estimate, fullfile(folder, names{j}), names{j});
  end

  % Batches run side by side may all create the folder: one that exists is fine.
  [created, message] = mkdir(out_folder);
  if ~created
    error('many_pairs_batches:cannotWrite', 'cannot create %s: %s', out_folder, message);
  end
  base = fullfile(out_folder, sprintf('batch_%03d', batch));
  fid = fopen([base '.txt'], 'w');
  if fid < 0
    error('many_pairs_batches:cannotWrite', 'cannot write %s.txt.', base);
  end
  fprintf(fid, ['pair\tmatches\tinliers\tscale\tthreshold\tstatus\t' ...
                'm11 m12 m13 m21 m22 m23 m31 m32 m33\tfailure\n']);
  fprintf(fid, '%s', lines{:});
  fclose(fid);
  save([base '.mat'], 'names', 'matrices', 'inliers', 'status', '-v7');
  % One line per batch: the progress of batches run side by side.
  fprintf('batch %d of %d: %d pairs, %d with a model, %.2f s\n', batch, n_batches, m, ...
          nnz(status == 0), toc(start));
end

function [M, inliers, status, line] = fit_file(estimate, file, name)
  % One pair: read it, fit it with the status output (no error for too few
  % matches or no model), and its row of the table.
  M = nan(3);
  inliers = false(0, 1);
  n = 0;
  info = struct('numInliers', 0, 'scale', 0, 'threshold', 0, 'failure', '');
  try
    matches = read_matches(file);
    n = size(matches, 1);
    [M, inliers, info, status] = estimate(matches(:, 1:2), matches(:, 3:4), 'NumThreads', 1);
  catch err
    status = 3;
    info.failure = err.message;
  end
  line = sprintf('%s\t%d\t%d\t%.6g\t%.6g\t%d\t%s\t%s\n', name, n, info.numInliers, info.scale, ...
                 info.threshold, status, strtrim(sprintf('%.17g ', M')), ...
                 strrep(info.failure, sprintf('\n'), ' '));
end

function matches = read_matches(file)
  % The matches of a pair file: 4 numbers on each line that is not blank or
  % a comment.
  fid = fopen(file, 'r');
  if fid < 0
    error('many_pairs_batches:cannotRead', 'cannot read %s.', file);
  end
  text = fread(fid, Inf, '*char')';
  fclose(fid);
  lines = strtrim(strsplit(text, {sprintf('\n'), sprintf('\r')}));
  lines = lines(~cellfun(@isempty, lines) & ~strncmp(lines, '#', 1));
  rows = cellfun(@(line) sscanf(line, '%f')', lines, 'UniformOutput', false);
  wrong = find(cellfun(@numel, rows) ~= 4, 1);
  if ~isempty(wrong)
    error('many_pairs_batches:badFile', ...
          '%s must hold 4 numbers per line (x1 y1 x2 y2); got %d on line "%s".', ...
          file, numel(rows{wrong}), lines{wrong});
  end
  matches = reshape([rows{:}], 4, [])';
end
