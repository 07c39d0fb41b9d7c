function test_examples()
  % The worked examples run end to end and recover their models.
  evalc('fit_line_example');
  assert(acosd(min(1, abs(fit_theta' * true_normal))) < 0.5, 'line normal recovered');
  assert(abs(fit_alpha - true_offset) < 0.01, 'line offset recovered');
  assert(fit_score >= plain_score, 'the refined fit scores at least as high as the plain one');
  assert(attempts >= 1 && numel(report_lines) == 2 * attempts, 'two report lines per refinement');
  assert(precision > 0.9 && recall > 0.95, 'separated inliers match the truth');

  evalc('fit_subspace_example');
  assert(rad2deg(subspace(theta, true_normals)) < 2, 'subspace recovered');
  assert(precision > 0.9 && recall > 0.9, 'separated inliers match the truth');
end
