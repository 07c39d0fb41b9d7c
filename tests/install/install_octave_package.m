function install_octave_package()
  % The package that scripts/make_octave_package.sh makes installs with
  % `pkg install` into a temporary prefix, with temporary package lists (the
  % user's own are not touched), without a warning; `pkg load robustfit`
  % puts the plug-ins, with their help beside them, and the estimator
  % functions on the path, and they give what those of the CMake build give,
  % bit for bit; the worked examples it installs run from where they land;
  % `pkg uninstall` removes it all.
  source = getenv('ROBUSTFIT_SOURCE_DIR');
  expected = results_in(getenv('ROBUSTFIT_MEX_DIR'));

  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() remove_folder(work));
  [status, output] = system(sprintf('"%s" "%s"', ...
                                    fullfile(source, 'scripts', 'make_octave_package.sh'), work));
  assert(status == 0, 'make_octave_package.sh failed:\n%s', output);
  tarball = glob(fullfile(work, 'robustfit-*.tar.gz'));
  assert(numel(tarball) == 1, 'make_octave_package.sh makes one tarball in %s', work);

  prefix = fullfile(work, 'packages');
  pkg('prefix', prefix, prefix);
  pkg('local_list', fullfile(work, 'octave_packages'));
  pkg('global_list', fullfile(work, 'octave_packages_global'));
  lastwarn('');
  pkg('install', '-local', tarball{1});
  [message, id] = lastwarn();
  assert(isempty(message), 'pkg install warns: %s (%s)', message, id);

  pkg('load', 'robustfit');
  loaded = pkg('list', 'robustfit');
  assert(numel(loaded) == 1 && loaded{1}.loaded, 'robustfit is installed and loaded');
  assert(strncmp(loaded{1}.dir, prefix, numel(prefix)), 'robustfit is installed under %s', prefix);
  assert(strncmp(plugin_folder(), prefix, numel(prefix)), 'the plug-ins come from the package');
  assert(strcmp(fileparts(which('fitHyperplaneRobust')), loaded{1}.dir), ...
         'the estimator functions come from the package');
  same_results(expected, plugin_results(), 'the Octave package');
  assert(exist(fullfile(loaded{1}.dir, 'Contents.m'), 'file') == 2, ...
         'the package installs its overview Contents.m');
  figure = run_installed_example(fullfile(loaded{1}.dir, 'examples', 'estimate_line_example.m'));
  assert(strncmp(figure, tempdir(), numel(tempdir())), ...
         'an installed example writes its figure to a temporary folder, not to %s', figure);

  pkg('unload', 'robustfit');
  pkg('uninstall', '-local', 'robustfit');
  assert(isempty(pkg('list', 'robustfit')), 'robustfit is uninstalled');
  assert(isempty(glob(fullfile(prefix, 'robustfit*'))), 'pkg uninstall leaves nothing behind');
  assert(isempty(which('robustFit_mex')), 'no plug-in is left on the path');
end

function file = run_installed_example(script)
  % Runs a worked example as a user would, from where the package put it
  % (figure_folder not set), and returns the figure it wrote, deleted.
  assert(exist(script, 'file') == 2, 'the package installs the example %s', script);
  evalc('run(script)');
  file = fullfile(figure_folder, 'estimate_line.png');
  assert(exist(file, 'file') == 2, 'the example wrote %s', file);
  delete(file);
end
