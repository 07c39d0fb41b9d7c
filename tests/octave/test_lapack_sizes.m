function test_lapack_sizes()
  % Sizes whose LAPACK workspaces (5 max(m, f h) and 5000 k) overflow 32-bit
  % integers. The build with 32-bit LAPACK integers refuses them with
  % <routine>:tooLarge, before it allocates anything; the build with 64-bit
  % integers (ROBUSTFIT_LAPACK_ILP64=1 in the environment) takes them, and
  % the call then ends as its memory allows (these leave the loop over
  % subsets empty), never with tooLarge. The data stays small: k = m rows of
  % one carrier, or a subset size with no subsets.
  k = 429497;              % 5000 k > 2^31 - 1
  h = 429496730;           % 5 h > 2^31 - 1
  tall = zeros(k, 1);
  none = zeros(1, 0);
  long_none = zeros(h, 0);
  wide = ~isempty(getenv('ROBUSTFIT_LAPACK_ILP64'));
  constraint_limit = 'constraintCount must be at most 429496 for LAPACK''s 32-bit interface; got 429497.';
  subset_limit = ['carrierDim and carriersPerPoint*subsetSize must be at most 429496729 for ' ...
                  'LAPACK''s 32-bit interface; got 1 and 429496730.'];
  % routine, arguments, message of the 32-bit build, run in the 64-bit build
  % too (only where no large array is written)
  cases = {
    'inlierRatio_mex', {tall, k, k, none, 1, [], 1, false, 0, false}, constraint_limit, true
    'inlierRatio_mex', {[1 2 3], 1, 1, long_none, 1, [], h, false, 0, false}, subset_limit, true
    'robustFit_mex', {tall, k, k, none, [], ones(k, 1), 'Tukey', 1, 1, false, false, false}, ...
        constraint_limit, false
    'robustFit_mex', {[1 2 3], 1, 1, long_none, [], 1, 'Tukey', 1, h, false, false, false}, ...
        subset_limit, false
    'bandFromRatio_mex', {tall, k, k, 0.5, 1, 1, [], 1, false, false}, constraint_limit, false
  };
  for c = 1:rows(cases)
    [routine, args, message, in_wide] = cases{c, :};
    fn = str2func(routine);
    if ~wide
      err = expect_error([routine ':tooLarge'], fn, args);
      assert(strcmp(err.message, [routine ': ' message]), ...
             'case %d: unexpected message: %s', c, err.message);
    elseif in_wide
      try
        fn(args{:});
      catch err
        assert(~strcmp(err.identifier, [routine ':tooLarge']), ...
               'case %d: the 64-bit build refused it: %s', c, err.message);
      end
    end
  end
end
