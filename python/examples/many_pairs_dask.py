"""Homographies or fundamental matrices for many image pairs over dask.distributed.

Each pair is fitted on its own (robustfit.estimate_homography or
robustfit.estimate_fundamental), so the pairs are shared out to the workers
of a Dask cluster: a LocalCluster on this machine by default, or the cluster
whose scheduler address is given. The results are those of a plain loop over
the pairs in one process, bit for bit: every fit has the same seed, and an
estimator gives the same result for a seed on every thread count.

    PYTHONPATH=build/python python3 python/examples/many_pairs_dask.py
    PYTHONPATH=build/python python3 python/examples/many_pairs_dask.py --kind fundamental \\
        --pairs 2000 --check
    python3 many_pairs_dask.py --scheduler tcp://host:8786 /shared/pairs > table.txt

Input: a folder of pairs, one file per pair, taken in name order:
  NAME.txt  one match per line, ``x1 y1 x2 y2`` in pixels, separated by
            blanks; lines starting with # are comments.
  NAME.npz  arrays ``x1`` and ``x2``, each (n, 2) in pixels (np.savez).
With no folder, --pairs synthetic pairs, made from --data-seed: a plane (for
homographies) or a scene in depth (for fundamental matrices) seen twice,
with pixel noise and 20 % to 60 % wrong matches; every tenth pair holds only
random matches and every twenty-fifth too few, so the table shows failures.
A worker reads its pairs' files itself: on a cluster the folder must be
visible to every worker under the same path (a shared file system); without
one, fit_on_cluster also takes the pairs as (name, x1, x2) tuples, which
travel with the tasks.

Output: a table on stdout, one row per pair (matches, inliers, noise scale
and inlier threshold in pixels, the fit's time, and "H found" / "F found" or
the reason no model was found: a pair with no model, or a file that cannot
be read, does not stop the run), then the wall time; progress goes to
stderr. --save FILE.npz keeps the matrices and inlier masks.

Threads. The fits are independent and short (milliseconds to a tenth of a
second each), so the cluster runs as many fits at once as there are cores,
each fit on one thread (num_threads=1): every core stays busy and no fit
pays for sharing out its subsets. The LocalCluster is one worker process
per core with one thread each: the Python part of a call (checking the
arguments, reading a file) holds its interpreter's lock, and with small
pairs many threads of one process wait for it, while processes do not.
With --fit-threads K (fewer pairs than cores, or large pairs), each fit
takes K threads and the LocalCluster gets cores / K workers: workers x
threads per worker x K never exceeds the cores, and Dask sets
OPENBLAS_NUM_THREADS=1 (and the like) in the workers it starts, so LAPACK
adds no threads of its own. On a cluster of your own, start the workers with
``dask worker --nworkers N --nthreads T`` where N x T x K is at most the
machine's cores; the example warns when a machine's workers exceed them.

Pairs go to the workers in batches (--batch; by default about four batches
per concurrent fit, so that the last ones finish together): every task costs
the scheduler about a millisecond, as much as a small fit.
"""

import argparse
import os
import sys
import time
import warnings
from collections import Counter, defaultdict
from typing import List, NamedTuple, Optional

import numpy as np

import robustfit

ESTIMATORS = {"homography": (robustfit.estimate_homography, "H"),
              "fundamental": (robustfit.estimate_fundamental, "F")}
FILE_TYPES = (".txt", ".npz")


class PairResult(NamedTuple):
    """The fit of one pair.

    n_matches is the number of matches read (0 when the file could not be
    read); matrix is H or F (3 x 3), NaN when no model was found;
    inlier_mask has one entry per match and info is the estimator's FitInfo,
    unless the file could not be read or the estimator refused its numbers
    (then an empty mask and None); failure is "" when a model was found,
    else why not; seconds is the time of reading and fitting the pair, the
    only field that differs between runs.
    """

    name: str
    n_matches: int
    matrix: np.ndarray
    inlier_mask: np.ndarray
    info: Optional[robustfit.FitInfo]
    failure: str
    seconds: float


# Tasks take and return plain values (str, int, tuple, NumPy arrays,
# robustfit's own types): a class defined in a script reaches the workers by
# value, which cloudpickle cannot do for a NamedTuple class.

# --- pairs -------------------------------------------------------------------

def _pixels(homogeneous):
    return homogeneous[:, :2] / homogeneous[:, 2:3]


def _rotation(rng, largest_angle):
    axis = rng.standard_normal(3)
    axis /= np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    angle = rng.uniform(-largest_angle, largest_angle)
    return np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * k @ k


def synthetic_pair(kind, index, seed):
    """(name, x1, x2) of the `index`-th synthetic pair made from `seed`: two
    640 x 480 views of a plane (homography) or of points 4 to 10 units deep
    (fundamental) by cameras with focal length 500 px, pixel noise 0.5 to
    1.5 px, 20 % to 60 % of the matches replaced by random pixels. Every
    tenth pair (index 9, 19, ...) holds random matches only, every
    twenty-fifth (12, 37, ...) 3 matches."""
    rng = np.random.default_rng([seed, index])
    name = f"synthetic_{index:05d}"
    size = np.array([640.0, 480.0])
    n = 3 if index % 25 == 12 else int(rng.integers(150, 601))
    if index % 10 == 9:
        return name, rng.uniform(0, size, (n, 2)), rng.uniform(0, size, (n, 2))
    K = np.array([[500.0, 0, 320], [0, 500, 240], [0, 0, 1]])
    R = _rotation(rng, 0.2)
    t = np.array([rng.uniform(-1, 1), rng.uniform(-0.3, 0.3), rng.uniform(-0.2, 0.2)])
    x1 = rng.uniform(0, size, (n, 2))
    rays = np.column_stack([x1, np.ones(n)]) @ np.linalg.inv(K).T
    if kind == "homography":
        depth = 6.0 / (rays @ np.array([rng.uniform(-0.2, 0.2), rng.uniform(-0.2, 0.2), 1.0]))
    else:
        depth = rng.uniform(4, 10, n)
    x2 = _pixels((depth[:, None] * rays @ R.T + t) @ K.T)
    sigma = rng.uniform(0.5, 1.5)
    x1 = x1 + sigma * rng.standard_normal((n, 2))
    x2 = x2 + sigma * rng.standard_normal((n, 2))
    wrong = rng.random(n) < rng.uniform(0.2, 0.6)
    x2[wrong] = rng.uniform(0, size, (np.count_nonzero(wrong), 2))
    return name, x1, x2


def list_pairs(folder):
    """The pair files of `folder` (.txt and .npz), in name order."""
    names = sorted(f for f in os.listdir(folder) if f.endswith(FILE_TYPES))
    if not names:
        raise ValueError(f"folder {folder!r} holds no pair files (*.txt, *.npz).")
    return [os.path.join(folder, f) for f in names]


def load_pair(path):
    """(x1, x2) from a pair file; ValueError naming the file when its content
    is not two (n, 2) arrays of pixels."""
    if path.endswith(".npz"):
        with np.load(path) as data:
            if "x1" not in data or "x2" not in data:
                raise ValueError(f"{path} must hold arrays x1 and x2; got {sorted(data.files)}.")
            return data["x1"], data["x2"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # "input contained no data"
        matches = np.loadtxt(path, ndmin=2)
    if matches.size == 0:
        return np.zeros((0, 2)), np.zeros((0, 2))
    if matches.shape[1] != 4:
        raise ValueError(f"{path} must hold 4 numbers per line (x1 y1 x2 y2); "
                         f"got {matches.shape[1]}.")
    return matches[:, :2], matches[:, 2:]


# --- fits --------------------------------------------------------------------

def _fit(source, kind, seed, num_threads, data_seed):
    """The fields of fit_pair's PairResult, as a plain tuple."""
    estimate, letter = ESTIMATORS[kind]
    options = {} if seed is None else {"seed": seed}
    start = time.perf_counter()
    name = os.path.basename(source) if isinstance(source, str) else ""
    n = 0
    try:
        if isinstance(source, str):
            x1, x2 = load_pair(source)
        elif isinstance(source, tuple):
            name, x1, x2 = source
        else:
            name, x1, x2 = synthetic_pair(kind, source, data_seed)
        n = len(x1)
        fit = estimate(x1, x2, return_failures=True, num_threads=num_threads, **options)
    except (OSError, ValueError, TypeError, robustfit.EstimationError) as error:
        return (name, n, np.full((3, 3), np.nan), np.zeros(0, dtype=bool), None, str(error),
                time.perf_counter() - start)
    seconds = time.perf_counter() - start
    failure = fit.info.failure if not fit.info.model_found else ""
    return (name, len(fit.inlier_mask), getattr(fit, letter), fit.inlier_mask, fit.info,
            failure, seconds)


def fit_pair(source, kind="homography", seed=None, num_threads=1, data_seed=1):
    """Read or make one pair and fit it: `source` is a file path, a tuple
    (name, x1, x2) of the pair itself, or the index of a synthetic pair made
    from `data_seed`. Never raises for a pair that holds no model or a file
    that cannot be read: the PairResult says why."""
    return PairResult(*_fit(source, kind, seed, num_threads, data_seed))


def fit_batch(sources, kind="homography", seed=None, num_threads=1, data_seed=1):
    """The task the workers run: _fit of each source, in order."""
    return [_fit(source, kind, seed, num_threads, data_seed) for source in sources]


def fit_serial(sources, kind="homography", seed=None, num_threads=1, data_seed=1):
    """The plain loop in this process that the cluster's results equal."""
    return [fit_pair(source, kind, seed, num_threads, data_seed) for source in sources]


def same_results(a, b):
    """True when two lists of PairResult agree bit for bit (all but the times)."""
    def key(r):
        return (r.name, r.n_matches, r.matrix.tobytes(), r.inlier_mask.tobytes(),
                repr(r.info), r.failure)
    return len(a) == len(b) and all(key(x) == key(y) for x, y in zip(a, b))


# --- the cluster -------------------------------------------------------------

def available_cores():
    """Cores this process may run on (its CPU affinity mask on Linux)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def local_cluster_shape(cores, fit_threads=1, workers=None, threads_per_worker=None):
    """(workers, threads per worker) of a LocalCluster on `cores` cores whose
    fits take `fit_threads` threads each, so that workers x threads per
    worker x fit_threads <= cores: by default one thread per worker and as
    many workers as fit at once. ValueError when the counts exceed the cores."""
    fits_at_once = max(1, cores // fit_threads)
    if threads_per_worker is None:
        threads_per_worker = 1 if workers is None else max(1, fits_at_once // workers)
    if workers is None:
        workers = max(1, fits_at_once // threads_per_worker)
    if workers * threads_per_worker * fit_threads > cores:
        raise ValueError(f"workers x threads per worker x fit threads must not exceed the "
                         f"{cores} cores; got {workers} x {threads_per_worker} x {fit_threads}.")
    return workers, threads_per_worker


def start_local_cluster(workers, threads_per_worker, **cluster_options):
    """A LocalCluster of worker processes and its Client; the dashboard only
    when bokeh is installed (Dask's dashboard needs it)."""
    from importlib.util import find_spec

    from dask.distributed import Client, LocalCluster
    dashboard = ":0" if find_spec("bokeh") else None
    cluster = LocalCluster(n_workers=workers, threads_per_worker=threads_per_worker,
                           processes=True, dashboard_address=dashboard, **cluster_options)
    return cluster, Client(cluster)


def _ship_this_module():
    # Imported as a module (not run as a script), this file's functions would
    # travel to the workers by name, and workers on other machines cannot
    # import it: send them by value, as a script's are.
    if __name__ != "__main__":
        import cloudpickle
        module = sys.modules[__name__]
        if module.__name__ not in cloudpickle.list_registry_pickle_by_value():
            cloudpickle.register_pickle_by_value(module)


def dashboard_link(client):
    """The address of the cluster's dashboard; None when bokeh, which it
    needs, is missing here (and so, presumably, on the scheduler)."""
    from importlib.util import find_spec
    if not find_spec("bokeh") or "dashboard" not in client.scheduler_info().get("services", {}):
        return None
    return client.dashboard_link


def oversubscribed_hosts(client, fit_threads):
    """Lines naming the machines whose workers run more threads (dask threads
    x fit threads) than the machine has cores."""
    cores = client.run(available_cores)
    threads = defaultdict(int)
    host_cores = {}
    for worker, n in client.nthreads().items():
        host = worker.split("://")[-1].rsplit(":", 1)[0]
        threads[host] += n * fit_threads
        host_cores[host] = cores.get(worker, 0)
    return [f"{host}: workers run {threads[host]} threads on {host_cores[host]} cores"
            for host in threads if threads[host] > host_cores[host]]


def _batches(sources, batch_size):
    return [sources[i:i + batch_size] for i in range(0, len(sources), batch_size)]


def default_batch_size(n_pairs, fits_at_once):
    """About four batches per concurrent fit, so that the last ones are short."""
    return max(1, -(-n_pairs // (4 * fits_at_once)))


def fit_on_cluster(client, sources, kind="homography", seed=None, fit_threads=1,
                   data_seed=1, batch_size=None, progress=None):
    """The fits of `sources` (as for fit_pair) on the Client's cluster, in the
    order of `sources`: batch_size pairs per task (None: about four batches
    per thread of the cluster); progress(done, total) is called as the pairs
    come back."""
    from dask.distributed import as_completed
    _ship_this_module()
    if batch_size is None:
        batch_size = default_batch_size(len(sources), max(1, sum(client.nthreads().values())))
    batches = _batches(list(sources), batch_size)
    futures = client.map(fit_batch, batches, kind=kind, seed=seed, num_threads=fit_threads,
                         data_seed=data_seed, pure=False)
    position = {future.key: i for i, future in enumerate(futures)}
    results: List[Optional[list]] = [None] * len(batches)
    done = 0
    for future in as_completed(futures):
        batch = future.result()
        results[position[future.key]] = batch
        done += len(batch)
        if progress:
            progress(done, len(sources))
    return [PairResult(*fields) for batch in results for fields in batch]


# --- output ------------------------------------------------------------------

class Progress:
    """'fitted k / n pairs' on stderr: in place on a terminal, else about
    every tenth of the run."""

    def __init__(self, stream=sys.stderr):
        self.stream = stream
        self.tty = stream.isatty()
        self.shown = 0

    def __call__(self, done, total):
        if self.tty:
            self.stream.write(f"\rfitted {done} / {total} pairs")
            if done == total:
                self.stream.write("\n")
        elif done == total or done - self.shown >= max(1, total // 10):
            self.stream.write(f"fitted {done} / {total} pairs\n")
            self.shown = done
        self.stream.flush()


def print_table(results, kind, stream=sys.stdout):
    letter = ESTIMATORS[kind][1]
    width = max([len("pair")] + [len(r.name) for r in results])
    stream.write(f"{'pair':<{width}}  matches  inliers  scale px  threshold px      ms  "
                 f"result\n")
    for r in results:
        if r.failure:
            numbers = f"{r.n_matches:7d}  {'':7}  {'':8}  {'':12}"
        else:
            numbers = (f"{r.n_matches:7d}  {r.info.n_inliers:7d}  {r.info.scale:8.3f}  "
                       f"{r.info.threshold:12.3f}")
        outcome = r.failure if r.failure else f"{letter} found"
        stream.write(f"{r.name:<{width}}  {numbers}  {1000 * r.seconds:6.1f}  {outcome}\n")


def save_results(path, results):
    """names, matrices (m, 3, 3), failures, and the masks one after another
    (masks) with pair j's at masks[offsets[j]:offsets[j + 1]]."""
    lengths = [len(r.inlier_mask) for r in results]
    np.savez(path, names=np.array([r.name for r in results]),
             matrices=np.array([r.matrix for r in results]).reshape(-1, 3, 3),
             failures=np.array([r.failure for r in results]),
             masks=np.concatenate([r.inlier_mask for r in results] + [np.zeros(0, bool)]),
             offsets=np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Fit homographies or fundamental matrices to many image pairs over "
                    "dask.distributed.")
    parser.add_argument("folder", nargs="?",
                        help="folder of pairs (*.txt: x1 y1 x2 y2 per line; *.npz: x1, x2); "
                             "none: synthetic pairs")
    parser.add_argument("--kind", choices=sorted(ESTIMATORS), default="homography")
    parser.add_argument("--pairs", type=int, default=200,
                        help="number of synthetic pairs (default 200)")
    parser.add_argument("--data-seed", type=int, default=1, help="seed of the synthetic pairs")
    parser.add_argument("--seed", type=int, default=None,
                        help="seed of every fit (default: the estimator's)")
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. "
                                            "tcp://host:8786 (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, help="LocalCluster worker processes")
    parser.add_argument("--threads-per-worker", type=int, help="LocalCluster threads per worker")
    parser.add_argument("--fit-threads", type=int, default=1,
                        help="num_threads of each fit (default 1)")
    parser.add_argument("--batch", type=int, help="pairs per task")
    parser.add_argument("--serial", action="store_true",
                        help="a plain loop in this process, without Dask")
    parser.add_argument("--check", action="store_true",
                        help="then fit again in a plain loop, one thread per fit, and compare, "
                             "bit for bit")
    parser.add_argument("--save", metavar="FILE.npz", help="keep the matrices and masks")
    args = parser.parse_args(argv)
    for name in ("pairs", "workers", "threads_per_worker", "fit_threads", "batch"):
        value = getattr(args, name)
        if value is not None and value < (0 if name == "pairs" else 1):
            parser.error(f"--{name.replace('_', '-')} must be >= "
                         f"{0 if name == 'pairs' else 1}; got {value}")
    return args


def main(argv=None):
    args = parse_arguments(argv)
    try:
        sources = list_pairs(args.folder) if args.folder else list(range(args.pairs))
    except (OSError, ValueError) as error:
        sys.exit(str(error))
    what = f"{len(sources)} pairs" + (f" from {args.folder}" if args.folder else " (synthetic)")

    start = time.perf_counter()
    if args.serial:
        print(f"{args.kind}: {what}, a plain loop in this process", file=sys.stderr)
        results = fit_serial(sources, args.kind, args.seed, args.fit_threads, args.data_seed)
        cluster = client = None
    else:
        try:
            import distributed  # noqa: F401
        except ImportError:
            sys.exit("many_pairs_dask.py needs Dask's distributed (Debian 12: apt-get install "
                     "python3-distributed; or pip install distributed), or --serial.")
        if args.scheduler:
            from dask.distributed import Client
            try:
                cluster, client = None, Client(args.scheduler)
            except OSError as error:
                sys.exit(f"no scheduler answers at {args.scheduler}: {error}")
        else:
            try:
                workers, threads = local_cluster_shape(available_cores(), args.fit_threads,
                                                       args.workers, args.threads_per_worker)
            except ValueError as error:
                sys.exit(str(error))
            cluster, client = start_local_cluster(workers, threads)
        for line in oversubscribed_hosts(client, args.fit_threads):
            print(f"warning: {line}", file=sys.stderr)
        shape = Counter(client.nthreads().values())
        shape = ", ".join(f"{w} worker(s) x {t} thread(s)" for t, w in sorted(shape.items()))
        print(f"{args.kind}: {what}, on {shape}, {args.fit_threads} thread(s) per fit",
              file=sys.stderr)
        link = dashboard_link(client)
        if link:
            print(f"dashboard: {link}", file=sys.stderr)
        start = time.perf_counter()
        results = fit_on_cluster(client, sources, args.kind, args.seed, args.fit_threads,
                                 args.data_seed, args.batch, progress=Progress())
    wall = time.perf_counter() - start

    print_table(results, args.kind)
    found = sum(1 for r in results if not r.failure)
    print(f"{found} of {len(results)} pairs with a model; wall time {wall:.2f} s, "
          f"fits {sum(r.seconds for r in results):.2f} s in all")
    if args.check:
        serial = fit_serial(sources, args.kind, args.seed, 1, args.data_seed)
        same = same_results(results, serial)
        print(f"identical to a plain loop in one process (one thread per fit), bit for bit: "
              f"{'yes' if same else 'NO'}")
    if args.save:
        save_results(args.save, results)
    if client is not None:
        client.close()
    if cluster is not None:
        cluster.close()
    return 0 if not args.check or same else 1


if __name__ == "__main__":
    sys.exit(main())
