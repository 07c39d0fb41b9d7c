function remove_folder(folder)
  % Removes a temporary folder and all it holds, without asking.
  confirm_recursive_rmdir(false, 'local');
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end
