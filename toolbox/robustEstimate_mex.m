%ROBUSTESTIMATE_MEX  The plug-in behind the estimator functions.
%   [model, inliers, info] = robustEstimate_mex('hyperplane', points, [], options)
%   [model, inliers, info] = robustEstimate_mex('subspace', points, dim, options)
%   [H, inliers, info]     = robustEstimate_mex('homography', x1, x2, options)
%   [F, inliers, info]     = robustEstimate_mex('fundamental', x1, x2, options)
%   [models, labels, info] = robustEstimate_mex('multiple', data, kind, options)
%
%   Call fitHyperplaneRobust, fitSubspaceRobust, estimateHomographyRobust,
%   estimateFundamentalRobust or fitMultipleRobust instead: they check the
%   arguments, read the name-value options into the 1 x 1 struct options
%   (fields NoiseSigma, Bandwidth, Kernel, MaxNumTrials, Confidence, Refine,
%   Polish, Seed, Verbose, NumThreads, and for 'multiple' MaxModels,
%   MinInliers, Dimension; absent fields take their defaults) and raise
%   this plug-in's errors robustEstimate_mex:<reason> under their own
%   names. Their help gives the inputs, outputs and errors.
%
%   See also fitHyperplaneRobust, fitMultipleRobust.
