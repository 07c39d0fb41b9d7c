function test_kept_threads()
  % The plug-ins keep their helper threads between calls and stop them when
  % Octave clears the plug-in (by the exit handler each one registers, and
  % as the plug-in's code is unloaded): a threaded call leaves the process
  % with more threads, clearing that plug-in takes them back to the count
  % before, and a call after the clear starts them again, gives the same
  % result and is cleared as well. Needs Linux's /proc.
  tasks = sprintf('/proc/%d/task', getpid());
  if ~exist(tasks, 'dir')
    disp('test_kept_threads: skipped (no /proc)');
    return;
  end
  % The plug-ins take every CPU this process may run on, up to the cap.
  helpers = min(3, nproc()) - 1;
  if helpers < 1
    disp('test_kept_threads: skipped (one CPU)');
    return;
  end
  previous = getenv('ROBUSTFIT_NUM_THREADS');
  restore = onCleanup(@() setenv('ROBUSTFIT_NUM_THREADS', previous));
  setenv('ROBUSTFIT_NUM_THREADS', '3');

  rand('state', 5);
  randn('state', 5);
  n = 3000;
  x = rand(1, n);
  y = 0.5 * x + 0.2 + 0.01 * randn(1, n);
  y(1:n / 2) = rand(1, n / 2);
  X = [x; y];
  H = randi(n, 2, 400);
  H(2, H(1, :) == H(2, :)) = mod(H(1, H(1, :) == H(2, :)), n) + 1;
  [theta, alpha] = robustFit_mex(X, 2, 1, H, [], 0.03, 'Epanechnikov', 1, 2, false, false, false);
  calls = {
    'robustFit_mex', @() robustFit_mex(X, 2, 1, H, [], 0.03, 'Epanechnikov', 1, 2, false, false, false)
    'inlierRatio_mex', @() inlierRatio_mex(X, 2, 1, H, 1, [], 2, false, 0.3, false)
    'separateInliers_mex', @() separateInliers_mex(X, theta, [], alpha, 0.03, 1, 'Epanechnikov', false)
    'robustEstimate_mex', @() fitHyperplaneRobust([x' y'], 'NumThreads', 3)
  };
  for i = 1:rows(calls)
    [name, call] = calls{i, :};
    clear(name);
    before = thread_count(tasks);
    first = call();
    kept = thread_count(tasks);
    assert(kept >= before + helpers, '%s: %d threads before the call and %d after it, not %d more', ...
           name, before, kept, helpers);
    clear(name);
    assert(thread_count(tasks) == before, '%s: %d threads after clear, %d before the call', ...
           name, thread_count(tasks), before);
    again = call();
    assert(isequal(again, first), '%s: another result after clear', name);
    clear(name);
    assert(thread_count(tasks) == before, '%s: %d threads after the second clear, %d before', ...
           name, thread_count(tasks), before);
  end
end

function count = thread_count(tasks)
  entries = dir(tasks);
  count = sum(~ismember({entries.name}, {'.', '..'}));
end
