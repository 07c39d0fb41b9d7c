function test_refinement()
  % robustFit_mex with refineHypotheses set, on a line among outliers: the
  % report comes as one pair of lines per refinement attempt (iterations
  % line first), the attempts are the hypotheses that pass the gate (score
  % above 0.9 times the best so far), and refining never lowers the fit.
  rand('state', 11);
  randn('state', 11);
  n_in = 40;
  n_out = 20;
  normal = [cos(0.4); sin(0.4)];
  along = [-normal(2); normal(1)];
  s = 2 * rand(1, n_in) - 1;
  P = [normal * 0.3 + along * s + 0.01 * normal * randn(1, n_in), 2 * rand(2, n_out) - 1];
  n = columns(P);
  D = 25;
  H = zeros(2, D);
  for d = 1:D
    p = randperm(n);
    H(:, d) = p(1:2)';
  end

  % Centred carriers [x; y], and homogeneous ones [x; y; 1] fitted with
  % skipCentering (the offset stays zero).
  configs = {{P, 2, 0, 'Epanechnikov'}, {[P; ones(1, n)], 3, 1, 'Tukey'}, {P, 2, 0, 'Gaussian'}};
  iteration_line = '^Number of Grassmann iterations = (\d+)$';
  score_line = ['^scoreBefore = (-?\d+\.\d{6}), nInliersBefore = (\d+), ' ...
                'scoreAfter = (-?\d+\.\d{6}), nInliersAfter = (\d+)$'];
  for c = 1:numel(configs)
    [X, m, skip, kernel] = configs{c}{:};
    label = sprintf('%s (m = %d)', kernel, m);
    args = @(subsets, refine) {X, m, 1, subsets, 0, 0.05, kernel, 1, 2, skip, refine, 0};

    % Every subset on its own: its unrefined score, its inliers and the score
    % it keeps after refinement (a lone subset always passes the gate).
    before = zeros(1, D);
    nbefore = zeros(1, D);
    kept = zeros(1, D);
    for t = 1:D
      a = args(H(:, t), 0);
      [~, ~, before(t), inl] = robustFit_mex(a{:});
      nbefore(t) = numel(inl);
      a = args(H(:, t), 1);
      evalc('[~, ~, kept(t)] = robustFit_mex(a{:});');
      assert(kept(t) >= before(t), [label ': refinement lowered a score']);
    end
    % The gate, replayed: which hypotheses are refined, and the final score.
    best = -100;
    attempts = [];
    for t = 1:D
      score_t = before(t);
      if before(t) > 0.9 * best
        attempts(end + 1) = t;
        score_t = kept(t);
      end
      if score_t > best
        best = score_t;
      end
    end

    a = args(H, 0);
    unrefined_out = evalc('[~, ~, unrefined] = robustFit_mex(a{:});');
    assert(isempty(unrefined_out), [label ': nothing is printed without refinement']);
    a = args(H, 1);
    out = evalc('[theta, ~, score] = robustFit_mex(a{:});');
    assert(score >= unrefined, [label ': the refined fit scores lower than the unrefined one']);
    assert(score == best, [label ': the refined fit is not the best kept score']);
    assert(abs(norm(theta) - 1) < 1e-12, [label ': theta is not of unit length']);

    assert(numel(out) > 0 && out(end) == "\n", [label ': the report ends with a newline']);
    lines = strsplit(out(1:end - 1), "\n");
    assert(numel(lines) == 2 * numel(attempts), ...
           sprintf('%s: %d report lines for %d refinement attempts', label, numel(lines), ...
                   numel(attempts)));
    for i = 1:numel(attempts)
      t = attempts(i);
      it = regexp(lines{2 * i - 1}, iteration_line, 'tokens', 'once');
      assert(~isempty(it), [label ': bad iterations line: ' lines{2 * i - 1}]);
      assert(str2double(it{1}) <= 99);
      tok = regexp(lines{2 * i}, score_line, 'tokens', 'once');
      assert(~isempty(tok), [label ': bad score line: ' lines{2 * i}]);
      assert(strcmp(tok{1}, sprintf('%f', before(t))) && str2double(tok{2}) == nbefore(t), ...
             [label ': the score line does not report the hypothesis before refinement']);
      if kept(t) > before(t)
        assert(strcmp(tok{3}, sprintf('%f', kept(t))), [label ': scoreAfter is not the kept score']);
      else
        assert(str2double(tok{3}) <= str2double(tok{1}), [label ': a better refinement was dropped']);
      end
    end
  end
end
