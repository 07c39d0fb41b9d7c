function install_build_script()
  % build_robustfit, run from the toolbox folder, builds every plug-in with
  % mex alone into a new folder, with the toolbox's functions, private
  % helpers and help files beside them (the script itself not), and the
  % plug-ins give what those of the CMake build give, bit for bit.
  source = getenv('ROBUSTFIT_SOURCE_DIR');
  expected = results_in(getenv('ROBUSTFIT_MEX_DIR'));

  output = fullfile(tempname(), 'toolbox out');   % a folder still to be made, with a space
  cleanup = onCleanup(@() remove_folder(fileparts(output)));
  previous = pwd();
  back = onCleanup(@() cd(previous));
  cd(fullfile(source, 'toolbox'));
  expect_error('build_robustfit:badType', @build_robustfit, {42}, 0);
  evalc('built = build_robustfit(output);');
  cd(previous);

  plugins = {'bandFromRatio_mex', 'inlierRatio_mex', 'robustEstimate_mex', 'robustFit_mex', ...
             'separateInliers_mex'};
  [folders, names, extensions] = cellfun(@fileparts, built, 'UniformOutput', false);
  assert(isequal(sort(names), plugins) && all(strcmp(folders, output)) && ...
         all(strcmp(extensions, '.mex')), 'build_robustfit returns the plug-ins it built');
  for f = {'fitHyperplaneRobust.m', 'robustFit_mex.m', fullfile('private', 'tooFewInputs.m')}
    assert(exist(fullfile(output, f{1}), 'file') == 2, '%s is copied beside the plug-ins', f{1});
  end
  assert(~exist(fullfile(output, 'build_robustfit.m'), 'file'), 'the build script stays behind');

  same_results(expected, results_in(output), 'build_robustfit');
end
