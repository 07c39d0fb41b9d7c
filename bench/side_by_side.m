function side_by_side(work, repeats)
% SIDE_BY_SIDE  The robustFit_mex half of bench/side_by_side.py: for every
% problem folder listed in WORK/index.txt, one call of robustFit_mex to warm
% up and REPEATS timed calls (tic/toc), without and with refinement. Writes
% per problem and refinement flag r: times_r.txt (seconds per call), theta_r.txt
% and inliers_r.txt (the last call's basis and inlier numbers). The number of
% threads is whatever ROBUSTFIT_NUM_THREADS and the process's CPUs allow.
  names = strsplit(strtrim(fileread(fullfile(work, 'index.txt'))));
  for i = 1:numel(names)
    folder = fullfile(work, names{i});
    carriers = load(fullfile(folder, 'carriers.txt'), '-ascii');
    subsets = load(fullfile(folder, 'subsets.txt'), '-ascii');
    p = load(fullfile(folder, 'params.txt'), '-ascii');  % m k f h skipCentering bandwidth
    for refine = [0 1]
      call = @() robustFit_mex(carriers, p(1), p(2), subsets, [], p(6), 'Epanechnikov', ...
                               p(3), p(4), p(5), refine, false);
      % The refinement's report lines are part of its cost; they go to the log.
      [theta, alpha, score, inliers] = call();
      times = zeros(repeats, 1);
      for r = 1:repeats
        t0 = tic;
        [theta, alpha, score, inliers] = call();
        times(r) = toc(t0);
      end
      tag = sprintf('_%d.txt', refine);
      save('-ascii', '-double', fullfile(folder, ['times' tag]), 'times');
      save('-ascii', '-double', fullfile(folder, ['theta' tag]), 'theta');
      inliers = inliers(:);
      save('-ascii', '-double', fullfile(folder, ['inliers' tag]), 'inliers');
    end
  end
end
