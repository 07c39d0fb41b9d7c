function run_octave_test(name)
  % Runs one integration-test script; any error ends octave-cli with status 1.
  try
    feval(name);
    printf('%s: passed\n', name);
  catch err
    fprintf(stderr, '%s: FAILED\n%s\n', name, err.message);
    for i = 1:numel(err.stack)
      fprintf(stderr, '  at %s line %d\n', err.stack(i).name, err.stack(i).line);
    end
    exit(1);
  end
end
