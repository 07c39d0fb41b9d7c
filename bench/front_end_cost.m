function front_end_cost(folder, repeats, warmup, seed)
  % front_end_cost(folder, repeats, warmup, seed) times the Octave calls of
  % front_end_cost.sh on the cases front_end_cost.py wrote in folder: per
  % case, the median wall time of `repeats` calls after `warmup` calls, with
  % one thread, printed as "name median_ms inliers model..." (the model, the
  % matrix column by column or the normal then the offset, to 17 digits).
  listing = fopen(fullfile(folder, 'cases.txt'));
  cases = textscan(listing, '%s %s %d %d');
  fclose(listing);
  for c = 1:numel(cases{1})
    name = cases{1}{c};
    kind = cases{2}{c};
    rows = load('-ascii', fullfile(folder, [name '.txt']));
    options = {'Seed', seed, 'NumThreads', 1};
    switch kind
      case 'hyperplane'
        call = @() fitHyperplaneRobust(rows, options{:});
      case 'homography'
        x1 = rows(:, 1:2);
        x2 = rows(:, 3:4);
        call = @() estimateHomographyRobust(x1, x2, options{:});
      case 'fundamental'
        x1 = rows(:, 1:2);
        x2 = rows(:, 3:4);
        call = @() estimateFundamentalRobust(x1, x2, options{:});
    end
    for r = 1:warmup
      [model, inliers] = call();
    end
    times = zeros(repeats, 1);
    for r = 1:repeats
      t0 = tic;
      [model, inliers] = call();
      times(r) = toc(t0);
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
