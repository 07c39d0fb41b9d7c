function d = line_with_outliers(carriersPerPoint)
  % A 2-D line data set for the inlier-fraction plug-ins: 60 points near
  % y = 0.5 x + 2 (noise 0.05), then 40 outliers spread over the plane, as
  % homogeneous carriers [x; y; 1]. With carriersPerPoint = 2 each point gets
  % a second carrier, displaced by a little more noise.
  if nargin < 1
    carriersPerPoint = 1;
  end
  rand('state', 3);
  randn('state', 3);
  d.inlierCount = 60;
  d.pointCount = 100;
  n = d.pointCount;
  x = 10 * rand(1, n);
  y = 0.5 * x + 2 + 0.05 * randn(1, n);
  y(d.inlierCount + 1:n) = -8 + 20 * rand(1, n - d.inlierCount);
  points = [x; y; ones(1, n)];
  if carriersPerPoint == 1
    d.carriers = points;
  else
    second = points + [0.05 * randn(2, n); zeros(1, n)];
    d.carriers = reshape([points; second], 3, 2 * n);
  end
  d.isInlier = [true(1, d.inlierCount), false(1, n - d.inlierCount)];
  % Unit normal (a, b) of the true line a x + b y + c = 0.
  d.normal = [0.5; -1] / norm([0.5; -1]);
  % Two inliers far apart along the line, two outliers, and a mixed pair.
  [~, lo] = min(x(1:d.inlierCount));
  [~, hi] = max(x(1:d.inlierCount));
  d.inlierSubset = [lo; hi];
  d.outlierSubset = [61; 62];
  d.mixedSubset = [lo; 70];
end
