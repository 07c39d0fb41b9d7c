function front_end_cost(folder, repeats, warmup, seed, split)
  % front_end_cost(folder, repeats, warmup, seed) times the Octave calls of
  % front_end_cost.sh on the cases front_end_cost.py wrote in folder: per
  % case, the median wall time of `repeats` calls after `warmup` calls, with
  % one thread, printed as "name median_ms inliers model..." (the model, the
  % matrix column by column or the normal then the offset, to 17 digits).
  % front_end_cost(folder, repeats, warmup, seed, true) times instead, call
  % for call in turn in one session, each function and the plug-in's own form
  % with the same options as a struct, robustEstimate_mex(kind, a, b,
  % options), and prints "name function_ms plugin_ms" (the medians): what
  % the function adds to the plug-in, without the noise between processes.
  if nargin < 5
    split = false;
  end
  listing = fopen(fullfile(folder, 'cases.txt'));
  cases = textscan(listing, '%s %s %d %d');
  fclose(listing);
  for c = 1:numel(cases{1})
    name = cases{1}{c};
    kind = cases{2}{c};
    rows = load('-ascii', fullfile(folder, [name '.txt']));
    options = {'Seed', seed, 'NumThreads', 1};
    struct_options = struct(options{:});
    switch kind
      case 'hyperplane'
        call = @() fitHyperplaneRobust(rows, options{:});
        plugin = @() robustEstimate_mex(kind, rows, [], struct_options);
      case 'homography'
        x1 = rows(:, 1:2);
        x2 = rows(:, 3:4);
        call = @() estimateHomographyRobust(x1, x2, options{:});
        plugin = @() robustEstimate_mex(kind, x1, x2, struct_options);
      case 'fundamental'
        x1 = rows(:, 1:2);
        x2 = rows(:, 3:4);
        call = @() estimateFundamentalRobust(x1, x2, options{:});
        plugin = @() robustEstimate_mex(kind, x1, x2, struct_options);
    end
    if split
      calls = {call, plugin};
    else
      calls = {call};
    end
    for r = 1:warmup
      for k = 1:numel(calls)
        [model, inliers] = calls{k}();
      end
    end
    times = zeros(repeats, numel(calls));
    for r = 1:repeats
      for k = 1:numel(calls)
        t0 = tic;
        [model, inliers] = calls{k}();
        times(r, k) = toc(t0);
      end
    end
    if split
      fprintf('%s %.6f %.6f\n', name, 1e3 * median(times));
      continue
    end
    if isstruct(model)
      values = [model.normal; model.offset];
    else
      values = model(:);
    end
    fprintf('%s %.6f %d%s\n', name, 1e3 * median(times), nnz(inliers), ...
            sprintf(' %.17g', values));
  end
end
