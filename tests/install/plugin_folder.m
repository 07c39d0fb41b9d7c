function folder = plugin_folder()
  % The one folder that the plug-ins on the path come from; fails unless
  % `help` of each prints its call line, which it finds only in a help file
  % beside the plug-in.
  names = {'robustFit_mex', 'separateInliers_mex', 'inlierRatio_mex', 'bandFromRatio_mex', ...
           'robustEstimate_mex'};
  folders = cell(size(names));
  for i = 1:numel(names)
    file = which(names{i});
    [folders{i}, ~, extension] = fileparts(file);
    assert(strcmp(extension, '.mex'), '%s is a plug-in; found "%s"', names{i}, file);
    assert(~isempty(strfind(evalc(['help ' names{i}]), ['= ' names{i} '('])), ...
           'help %s prints its call line', names{i});
  end
  assert(numel(unique(folders)) == 1, 'the plug-ins come from one folder: %s', ...
         strjoin(unique(folders), ', '));
  folder = folders{1};
end
