function built = build_robustfit(outputFolder)
%BUILD_ROBUSTFIT  Build the robustfit plug-ins with mex, from MATLAB or Octave.
%   build_robustfit
%   build_robustfit(outputFolder)
%   built = build_robustfit(...)
%
%   Compiles the plug-ins robustFit_mex, separateInliers_mex,
%   inlierRatio_mex, bandFromRatio_mex and robustEstimate_mex (the gateway
%   of the estimator functions) from the sources of the checkout that holds
%   this folder, with the host's mex command alone: no CMake is needed.
%   Without an argument the plug-ins land in this folder, beside the
%   functions and help files; given outputFolder (created when missing),
%   they land there together with copies of this folder's functions, help
%   files and private helpers, so that outputFolder alone holds the whole
%   toolbox. Then add the folder to the path: addpath(outputFolder).
%
%   Octave: mex is mkoctfile --mex, and the plug-ins link the LAPACK and
%   BLAS that mkoctfile names (LAPACK_LIBS, BLAS_LIBS; else -llapack
%   -lblas), with 32-bit integers. MATLAB: the plug-ins use the R2018a MEX
%   API and link MATLAB's own LAPACK and BLAS (-lmwlapack -lmwblas), with
%   64-bit integers. Either needs a C++17 compiler (in MATLAB, the one
%   chosen by mex -setup C++; on Windows, MinGW-w64).
%
%   Output
%     built  1 x P cell array of the full names of the plug-ins built
%
%   Errors (identifiers build_robustfit:<reason>)
%     badType    outputFolder is not text
%     noFolder   outputFolder cannot be created
%     noSources  the sources are not around this folder (a copy of the
%                toolbox folder alone cannot be built)
%     mexFailed  mex failed on a file; its messages are printed above
%
%   Example (from this folder; the build takes a minute or two)
%     build_robustfit
%     addpath(pwd)
%
%   See also robustFit_mex, fitHyperplaneRobust.
%   All the functions, one line each: Contents.m, beside the estimators.
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  if nargin < 1
    outputFolder = here;
  end
  if isa(outputFolder, 'string')
    outputFolder = char(outputFolder);
  end
  if ~(ischar(outputFolder) && size(outputFolder, 1) == 1)
    error('build_robustfit:badType', ...
          'build_robustfit: outputFolder must be a folder name (text); got a %s.', ...
          class(outputFolder));
  end
  if ~exist(outputFolder, 'dir')
    [ok, message] = mkdir(outputFolder);
    if ~ok
      error('build_robustfit:noFolder', 'build_robustfit: cannot create %s: %s', ...
            outputFolder, message);
    end
  end
  outputFolder = absoluteFolder(outputFolder);

  [shared, gateways] = findSources(root);
  onOctave = exist('OCTAVE_VERSION', 'builtin') > 0;
  [flags, libraries] = hostFlags(root, onOctave);

  % The core and the gateways' argument checks are compiled once, into a
  % temporary folder; each plug-in is then its gateway linked with them.
  objectFolder = tempname();
  mkdir(objectFolder);
  cleanup = onCleanup(@() removeFolder(objectFolder));
  fprintf('build_robustfit: compiling %d shared sources\n', numel(shared));
  objects = compileShared(shared, root, objectFolder, flags, onOctave);

  built = cell(1, numel(gateways));
  for g = 1:numel(gateways)
    [~, name] = fileparts(gateways{g});
    fprintf('build_robustfit: %s\n', name);
    clear(name);   % a plug-in loaded from an earlier build is let go of first
    if onOctave
      % mkoctfile splits a link output name at blanks: it links in the
      % output folder, to a bare file name.
      built{g} = fullfile(outputFolder, [name '.mex']);
      previous = pwd();
      cd(outputFolder);
      back = onCleanup(@() cd(previous));
      runMex(name, [flags, gateways(g), objects, {'-o', [name '.mex']}, libraries]);
      clear('back');
    else
      built{g} = fullfile(outputFolder, [name '.' mexext()]);
      runMex(name, [flags, {'-outdir', outputFolder}, gateways(g), objects, libraries]);
    end
  end

  if ~strcmp(outputFolder, absoluteFolder(here))
    copyToolbox(here, outputFolder);
  end
  fprintf('build_robustfit: %d plug-ins in %s\n', numel(built), outputFolder);
end

% The shared sources: the core's, as core_sources.txt at the top of the
% checkout lists them (the list CMake reads), and the gateways' argument
% checks common/mex_args.cpp. The gateways: the *_mex.cpp files beside the
% routines and in this folder.
function [shared, gateways] = findSources(root)
  shared = {};
  gateways = {};
  listFile = fullfile(root, 'core_sources.txt');
  if exist(listFile, 'file')
    lines = strtrim(strsplit(fileread(listFile), {sprintf('\n'), sprintf('\r')}));
    lines = lines(~cellfun(@isempty, lines) & ~strncmp(lines, '#', 1));
    shared = cellfun(@(path) fullfile(root, path), [lines, {'common/mex_args.cpp'}], ...
                     'UniformOutput', false);
  end
  folders = {'common', 'fit', 'separate', 'ratio', 'fraction', 'estimators', 'toolbox'};
  for d = 1:numel(folders)
    files = dir(fullfile(root, folders{d}, '*_mex.cpp'));
    for f = 1:numel(files)
      gateways{end + 1} = fullfile(root, folders{d}, files(f).name);
    end
  end
  if isempty(shared) || isempty(gateways) || ...
     ~all(cellfun(@(path) exist(path, 'file') > 0, shared)) || ...
     ~exist(fullfile(root, 'include', 'robustfit', 'robustfit.h'), 'file')
    error('build_robustfit:noSources', ...
          ['build_robustfit: the sources (common/, fit/, ..., include/) are not in %s; ' ...
           'run build_robustfit from the toolbox folder of a checkout.'], root);
  end
end

% Compiler flags and libraries of the host. Results depend on floating-point
% contraction, so it is off, as in the CMake build. Octave's mkoctfile takes
% an option it does not know together with the next argument unless that one
% starts with a dash: the compiler options come first and the -I options
% after them.
function [flags, libraries] = hostFlags(root, onOctave)
  includes = {['-I' root], ['-I' fullfile(root, 'include')]};
  if onOctave
    flags = [{'-std=c++17', '-O2', '-ffp-contract=off'}, includes];
    libraries = [words(mkoctfile('-p', 'LAPACK_LIBS')), words(mkoctfile('-p', 'BLAS_LIBS'))];
    if isempty(libraries)
      libraries = {'-llapack', '-lblas'};
    end
    return;
  end
  % MATLAB: the interleaved-complex API, MATLAB's LAPACK with 64-bit
  % integers, whose symbols carry a trailing underscore except on Windows.
  if ispc()
    suffix = '-DROBUSTFIT_LAPACK_SYMBOL_SUFFIX=';
  else
    suffix = '-DROBUSTFIT_LAPACK_SYMBOL_SUFFIX=_';
  end
  compiler = mex.getCompilerConfigurations('C++', 'Selected');
  if ispc() && ~isempty(compiler) && isempty(strfind(lower(compiler(1).ShortName), 'mingw'))
    language = 'COMPFLAGS=$COMPFLAGS /std:c++17';   % Microsoft C++ contracts only if asked to
  else
    language = 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off';
  end
  flags = [{'-R2018a', '-DROBUSTFIT_LAPACK_ILP64', suffix, language}, includes];
  libraries = {'-lmwlapack', '-lmwblas'};
end

% Compiles the shared sources into objectFolder and returns the objects.
function objects = compileShared(sources, root, objectFolder, flags, onOctave)
  objects = {};
  if onOctave
    for s = 1:numel(sources)
      [folder, name] = fileparts(sources{s});
      [~, group] = fileparts(folder);
      objects{end + 1} = fullfile(objectFolder, [group '_' name '.o']);
      runMex(sources{s}, [flags, {'-c', sources{s}, '-o', objects{end}}]);
    end
    return;
  end
  % MATLAB names each object after its source: one output folder per
  % source folder keeps equal names apart.
  if ispc()
    extension = '*.obj';
  else
    extension = '*.o';
  end
  folders = unique(cellfun(@fileparts, sources, 'UniformOutput', false));
  for d = 1:numel(folders)
    [~, group] = fileparts(folders{d});
    target = fullfile(objectFolder, group);
    mkdir(target);
    inFolder = sources(strcmp(cellfun(@fileparts, sources, 'UniformOutput', false), folders{d}));
    runMex(group, [flags, {'-c', '-outdir', target}, inFolder]);
    files = dir(fullfile(target, extension));
    objects = [objects, cellfun(@(f) fullfile(target, f), {files.name}, 'UniformOutput', false)];
  end
end

function runMex(what, args)
  try
    mex(args{:});
  catch err
    error('build_robustfit:mexFailed', 'build_robustfit: mex failed on %s: %s', what, ...
          err.message);
  end
end

% The functions, help files and private helpers of the toolbox folder, all
% but this script.
function copyToolbox(here, outputFolder)
  files = dir(fullfile(here, '*.m'));
  for f = 1:numel(files)
    if ~strcmp(files(f).name, 'build_robustfit.m')
      copyfile(fullfile(here, files(f).name), outputFolder);
    end
  end
  helpers = dir(fullfile(here, 'private', '*.m'));
  if ~isempty(helpers)
    if ~exist(fullfile(outputFolder, 'private'), 'dir')
      mkdir(fullfile(outputFolder, 'private'));
    end
    for f = 1:numel(helpers)
      copyfile(fullfile(here, 'private', helpers(f).name), fullfile(outputFolder, 'private'));
    end
  end
end

function folder = absoluteFolder(folder)
  previous = pwd();
  cd(folder);
  folder = pwd();
  cd(previous);
end

function list = words(text)
  list = strsplit(strtrim(text));
  list = list(~cellfun(@isempty, list));
end

function removeFolder(folder)
  if exist('OCTAVE_VERSION', 'builtin') > 0
    confirm_recursive_rmdir(false, 'local');
  end
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end
