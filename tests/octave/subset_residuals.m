function [residuals, theta] = subset_residuals(carriers, k, f, covariances, subset, skipCentering, useCovariances)
  % Independent route to a subset's hypothesis and every point's residual,
  % built from Octave's own svd, mean and pinv: theta = the last k left
  % singular vectors of the subset's (centred) carriers, alpha = their mean
  % projection, residual = the largest quadratic form over a point's carriers.
  m = rows(carriers);
  n = floor(columns(carriers) / f);
  s = fix(subset(:)');
  cols = (s - 1) * f + (1:f)';   % column q: the f carriers of point s(q)
  gathered = carriers(:, cols(:));
  if ~skipCentering
    gathered = gathered - mean(gathered, 2);
  end
  [U, ~, ~] = svd(gathered);
  theta = U(:, m - k + 1:m);
  projections = theta' * carriers(:, 1:n * f);
  alpha = mean(projections(:, cols(:)), 2);
  deviations = projections - alpha;
  forms = zeros(1, n * f);
  for c = 1:n * f
    if useCovariances
      C = covariances(:, :, c);
      forms(c) = deviations(:, c)' * pinv(theta' * C * theta) * deviations(:, c);
    else
      forms(c) = deviations(:, c)' * deviations(:, c);
    end
  end
  residuals = max(reshape(forms, f, n), [], 1);
end
