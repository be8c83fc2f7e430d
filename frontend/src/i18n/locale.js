import { useI18n } from 'vue-i18n'

// The one place that changes the page's language. Views hand it the settings they read; it
// decides whether they name a language. Must be called from a component's setup.
export function useLocale() {
  const { locale } = useI18n({ useScope: 'global' })
  return {
    // Makes the settings' language the current locale when the record names one; a missing
    // record or an empty language keeps the current locale. Returns nothing.
    followSettings(settings) {
      const language = settings?.language
      if (typeof language === 'string' && language !== '') locale.value = language
    },
  }
}
