function test_subset_warnings()
  % Subsets the plug-ins accept but that are likely mistakes (a hypotheses
  % matrix whose row count is not subsetSize, a subset naming a point twice,
  % a whole matrix passed as bandFromRatio_mex's one subset) draw one warning
  % per call with an identifier. The results are bit for bit those with the
  % warning off, and those of the plain input that the message says is read.
  d = line_with_outliers(1);
  X = d.carriers;
  H = [d.inlierSubset, d.outlierSubset, d.mixedSubset];   % 2 x 3
  Hrep = H;
  Hrep(:, 2) = [61; 61.8];    % point 61 twice after truncation
  Hrep(:, 3) = [70; 70];
  Ht = H';                    % subsets as rows: read as 2 columns of 2
  ratio = @(hyp) {X, 3, 1, hyp, 1, [], 2, 1, 0, 0};
  fit = @(hyp) {X, 3, 1, hyp, [], 0.05, 'Epanechnikov', 1, 2, 1, 0, 0};
  band = @(subset) {X, 3, 1, 0.5, subset, 1, [], 2, 1, 0};

  % routine, arguments, outputs, warning, message pattern, arguments read alike
  cases = {
    @inlierRatio_mex, ratio(Ht), 1, 'inlierRatio_mex:subsetShape', ...
        'hypotheses \(input 4\) has 3 rows but subsetSize is 2: .* 2 subsets from its first 4 elements', ...
        ratio(reshape(Ht(1:4), 2, 2))
    @inlierRatio_mex, ratio(H(:)), 1, 'inlierRatio_mex:subsetShape', ...
        'has 6 rows but subsetSize is 2: .* 1 subset from its first 2 elements', ratio(H(:, 1))
    @inlierRatio_mex, ratio(Hrep), 1, 'inlierRatio_mex:repeatedPoint', ...
        'hypotheses \(input 4\) subset 2 \(elements 3 to 4\) names point 61 more than once; 2 of the 3 subsets repeat', ...
        {}
    @robustFit_mex, fit(Ht), 5, 'robustFit_mex:subsetShape', ...
        'has 3 rows but subsetSize is 2', fit(reshape(Ht(1:4), 2, 2))
    @robustFit_mex, fit(Hrep), 5, 'robustFit_mex:repeatedPoint', ...
        'subset 2 \(elements 3 to 4\) names point 61 more than once; 2 of the 3 subsets', {}
    @robustFit_mex, fit(Hrep(:, 3)), 5, 'robustFit_mex:repeatedPoint', ...
        'hypotheses \(input 4\) names point 70 more than once', {}
    @bandFromRatio_mex, band(H), 2, 'bandFromRatio_mex:subsetShape', ...
        'subset \(input 5\) is a 2x3 matrix .* only its first 2 elements are read', band(H(:, 1))
    @bandFromRatio_mex, band([70; 70.5]), 2, 'bandFromRatio_mex:repeatedPoint', ...
        'subset \(input 5\) names point 70 more than once', {}
  };
  for c = 1:rows(cases)
    [fn, args, nout, id, pattern, alike] = cases{c, :};
    label = sprintf('case %d (%s)', c, id);
    lastwarn('');
    out = cell(1, nout);
    text = evalc('[out{:}] = fn(args{:});');
    [message, given] = lastwarn();
    assert(strcmp(given, id), '%s: warning %s was given', label, given);
    assert(~isempty(regexp(message, pattern, 'once')), '%s: message "%s"', label, message);
    warnings = regexp(text, '^warning: (?!called from)', 'lineanchors');
    assert(numel(warnings) == 1, '%s: one warning per call, got:\n%s', label, text);

    warning('off', id);
    lastwarn('');
    quiet = cell(1, nout);
    text = evalc('[quiet{:}] = fn(args{:});');
    warning('on', id);
    assert(isempty(lastwarn()) && isempty(text), '%s: the warning is not silenced', label);
    assert(isempty(bit_difference(out, quiet)), '%s: silencing the warning changes the result', label);
    if ~isempty(alike)
      plain = cell(1, nout);
      [plain{:}] = fn(alike{:});
      assert(isempty(bit_difference(out, plain)), '%s: not read as the message says', label);
    end

    % Turned into an error, the warning ends the call cleanly.
    warning('error', id);
    expect_error(id, fn, args, nout);
    warning('on', id);
  end

  % Well-formed calls warn about nothing: a point shared by two subsets, an
  % empty hypotheses, one-point subsets in a row, and one subset as a column,
  % a row or the start of a longer vector.
  quiet = {
    @inlierRatio_mex, ratio(H)
    @inlierRatio_mex, ratio([1 1; 2 3])
    @inlierRatio_mex, ratio([])
    @inlierRatio_mex, {X, 3, 1, 1:5, 1, [], 1, 1, 0, 0}
    @robustFit_mex, fit(H)
    @bandFromRatio_mex, band(H(:, 1))
    @bandFromRatio_mex, band(H(:, 1)')
    @bandFromRatio_mex, band([H(:, 1); 99])
  };
  for c = 1:rows(quiet)
    lastwarn('');
    text = evalc('quiet{c, 1}(quiet{c, 2}{:});');
    assert(isempty(lastwarn()) && isempty(text), 'well-formed call %d warned: %s', c, text);
  end
end
