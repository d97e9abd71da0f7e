import { useCallback, useEffect, useState } from "react";
import { contextApi, hasActiveResume, validateFile, type ContextApi, type ResumeProfile } from "../api/context";
import { dashboardCopy } from "../copy/dashboardCopy";

const errors = dashboardCopy.resume.errors;

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

export function useResumeProfile(api: ContextApi = contextApi()) {
  const [profile, setProfile] = useState<ResumeProfile | null>(null);
  const [isLoading, setLoading] = useState(false);
  const [isUploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const loadProfile = useCallback(async () => {
    setError(null);
    setLoading(true);
    try {
      setProfile(await api.loadResume());
    } catch (e) {
      setError(messageOf(e, errors.load));
    } finally {
      setLoading(false);
    }
  }, [api]);

  const uploadResume = useCallback(
    async (file: File) => {
      setError(null);
      const invalid = validateFile(file);
      if (invalid) {
        setError(invalid);
        throw new Error(invalid);
      }
      setUploading(true);
      try {
        setProfile(await api.uploadResume(file));
      } catch (e) {
        setError(messageOf(e, errors.upload));
        throw e;
      } finally {
        setUploading(false);
      }
    },
    [api],
  );

  const updateCompactMarkdown = useCallback(
    async (markdown: string) => {
      setError(null);
      setProfile(await api.updateResume(markdown));
    },
    [api],
  );

  const reprocessResume = useCallback(async () => {
    setError(null);
    setProfile(await api.reprocessResume());
  }, [api]);

  const deleteResume = useCallback(async () => {
    setError(null);
    await api.deleteResume();
    setProfile(null);
  }, [api]);

  useEffect(() => {
    void loadProfile();
  }, [loadProfile]);

  return {
    profile,
    isLoading,
    isUploading,
    error,
    loadProfile,
    uploadResume,
    updateCompactMarkdown,
    reprocessResume,
    deleteResume,
    hasActiveResume: hasActiveResume(profile),
  };
}
